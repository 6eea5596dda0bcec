"""The built-in origin behind a name server that never answers.

The program runs in a private mount namespace whose /etc/resolv.conf names a UDP socket
of this test that takes queries and answers none, with retries that keep a lookup going
for minutes. So the run can only end early through its own token or its own time limit.
"""
import os
import random
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

from harness import PILOT, Home

# How long the name server keeps one lookup waiting: 5 tries of 30 s each, far beyond the
# run's own 20 s limit, so a run that waits for the lookup shows it plainly.
RESOLVER_OPTIONS = "options timeout:30 attempts:5"
# Bounds on waits, generous to slow machines yet well short of the name server's time.
CANCEL_BOUND = 10
LIMIT_BOUND = 60


def silent_name_server():
    """A UDP socket on port 53 of a loopback address that no one else is likely to use."""
    for _ in range(20):
        address = f"127.{random.randint(1, 254)}.{random.randint(0, 255)}.{random.randint(1, 254)}"
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind((address, 53))
            return sock
        except OSError:
            sock.close()
    raise RuntimeError("no free loopback address for the name server")


def can_make_a_namespace():
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    return subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode == 0


@unittest.skipUnless(can_make_a_namespace(), "needs root for a private mount namespace")
class NameLookupTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.result = os.path.join(self.home.root, "result.json")
        self.name_server = silent_name_server()
        files = tempfile.mkdtemp(dir=self.home.root)
        self.resolv_conf = os.path.join(files, "resolv.conf")
        with open(self.resolv_conf, "w", encoding="utf-8") as f:
            f.write(f"nameserver {self.name_server.getsockname()[0]}\n{RESOLVER_OPTIONS}\n")
        # Only the name server answers for host names: no hosts file or other source.
        self.nsswitch_conf = os.path.join(files, "nsswitch.conf")
        with open(self.nsswitch_conf, "w", encoding="utf-8") as f:
            f.write("hosts: dns\n")

    def tearDown(self):
        self.name_server.close()
        self.home.cleanup()

    def start(self):
        # unshare execs the shell, which execs the program: the process is the program.
        script = ('mount --bind "$1" /etc/resolv.conf && mount --bind "$2" /etc/nsswitch.conf'
                  ' && shift 2 && exec "$@"')
        return subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
             self.resolv_conf, self.nsswitch_conf, PILOT, "--headless", "--result-file",
             self.result],
            env=self.home.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def wait_for_a_query(self):
        readable, _, _ = select.select([self.name_server], [], [], 30)
        self.assertTrue(readable, "the program asked the name server nothing")

    def finish(self, process, bound):
        try:
            process.communicate(timeout=bound)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            self.fail(f"the run still waited after {bound} s: it waits for the name lookup")
        return process.returncode

    def test_cancel_ends_a_pending_lookup(self):
        process = self.start()
        self.wait_for_a_query()
        process.send_signal(signal.SIGTERM)
        self.assertEqual(self.finish(process, CANCEL_BOUND), 10)
        self.assertEqual(self.home.log_lines()[-1], "cancelled")

    def test_the_header_limit_ends_a_pending_lookup(self):
        process = self.start()
        self.wait_for_a_query()
        self.assertEqual(self.finish(process, LIMIT_BOUND), 3)
        self.assertTrue(any(line.startswith("network: TimeoutException")
                            for line in self.home.log_lines()), self.home.log_lines())


if __name__ == "__main__":
    unittest.main()
