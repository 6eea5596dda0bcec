"""Runs the real program in a private home against a loopback release server."""
import glob
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

BIN = os.environ.get("TALVO_BIN", os.path.join(os.path.dirname(__file__), "../../build"))
TOOLS = os.environ.get("TALVO_TOOLS", os.path.join(os.path.dirname(__file__), "../tools"))
LOCAL = os.path.join(BIN, "TalvoInstaller-local")
PILOT = os.path.join(BIN, "TalvoInstaller")
BAD_ADDRESS = os.path.join(BIN, "TalvoInstaller-bad-address")


def wait_for(predicate, timeout=30.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


def processes_with(entry):
    """The living processes whose environment holds that "NAME=VALUE" entry."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if entry.encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            pass  # gone meanwhile, or not ours
    return found


def _stat_field(pid, index):
    """A field of /proc/PID/stat after the command's name (0: the state), or None once the
    process has gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[index]
    except OSError:
        return None


def parent_of(pid):
    """The parent of a process, or None once it has gone."""
    field = _stat_field(pid, 1)
    return None if field is None else int(field)


def session_of(pid):
    """The session of a process, or None once it has gone."""
    field = _stat_field(pid, 3)
    return None if field is None else int(field)


class Program(subprocess.Popen):
    """The program with its output read as it comes, so that much output (a sanitizer's
    report on stderr) cannot block it on a full pipe; communicate() returns what was read."""

    def __init__(self, args, **kwargs):
        super().__init__(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         **kwargs)
        self._output = {"out": [], "err": []}
        self._readers = [threading.Thread(target=self._drain, args=(stream, self._output[key]),
                                          daemon=True)
                         for key, stream in (("out", self.stdout), ("err", self.stderr))]
        for reader in self._readers:
            reader.start()

    @staticmethod
    def _drain(stream, chunks):
        for chunk in iter(lambda: stream.read(65536), ""):
            chunks.append(chunk)

    def communicate(self, input=None, timeout=None):
        deadline = None if timeout is None else time.monotonic() + timeout
        self.wait(timeout)
        for reader in self._readers:
            reader.join(None if deadline is None else max(0.0, deadline - time.monotonic()))
            if reader.is_alive():
                raise subprocess.TimeoutExpired(self.args, timeout)
        return "".join(self._output["out"]), "".join(self._output["err"])


class Release:
    """A demo release and the server that serves it."""

    def __init__(self, root, ballast=1 << 20, rate=0, extra=()):
        self.root = root
        self.folder = subprocess.run([os.path.join(TOOLS, "make-release"), root], check=True,
                                     capture_output=True, text=True,
                                     env={**os.environ, "TALVO_DEMO_BALLAST": str(ballast)}
                                     ).stdout.strip()
        self.record = os.path.join(root, "requests.jsonl")
        self.rate = rate
        self.extra = list(extra)
        self.server = None
        self.port = None

    def manifest(self):
        with open(os.path.join(self.folder, "manifest.json"), encoding="utf-8") as f:
            return json.load(f)

    def write_manifest(self, text):
        with open(os.path.join(self.folder, "manifest.json"), "w", encoding="utf-8") as f:
            f.write(text)

    def start(self):
        args = ["python3", os.path.join(TOOLS, "release_server.py"), self.root,
                "--record", self.record] + self.extra
        if self.rate:
            args += ["--rate", str(self.rate)]
        self.server = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.port = int(self.server.stdout.readline())
        return self

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def requests(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def stop(self):
        if self.server:
            self.server.terminate()
            self.server.wait(10)
            self.server.stdout.close()


class Proxy:
    """A real forwarding proxy (tinyproxy) on a free loopback port, with Basic
    authentication when given a user and a password."""

    NAME = "talvo-test-proxy"  # in the Via header of every request it forwards

    def __init__(self, root, credentials=None):
        self.root = root
        self.credentials = credentials
        self.process = None
        self.port = None

    def start(self):
        os.makedirs(self.root, exist_ok=True)
        # tinyproxy binds the port itself: take a free one and try again should another
        # program take it first.
        for _ in range(5):
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                self.port = probe.getsockname()[1]
            config = os.path.join(self.root, "tinyproxy.conf")
            with open(config, "w", encoding="utf-8") as f:
                f.write(f"Port {self.port}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\n"
                        f"MaxClients 20\nLogLevel Warning\nViaProxyName \"{self.NAME}\"\n")
                if self.credentials:
                    f.write("BasicAuth {} {}\n".format(*self.credentials))
            self.process = subprocess.Popen(["tinyproxy", "-d", "-c", config],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_for(self.listening, timeout=10, what="the proxy to listen")
                return self
            except AssertionError:
                self.stop()
        raise AssertionError("the proxy did not start")

    def listening(self):
        if self.process.poll() is not None:
            raise AssertionError("the proxy ended")
        with socket.socket() as client:
            return client.connect_ex(("127.0.0.1", self.port)) == 0

    def address(self, userinfo=""):
        return f"http://{userinfo}127.0.0.1:{self.port}"

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


class Home:
    """A private HOME, TMPDIR, XDG_RUNTIME_DIR and LOCALAPPDATA for one test."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="talvo-e2e-")
        self.home = os.path.join(self.root, "home")
        self.tmp = os.path.join(self.root, "tmp")
        self.runtime = os.path.join(self.root, "run")
        self.appdata = os.path.join(self.root, "appdata")
        for d in (self.home, self.tmp, self.runtime, self.appdata):
            os.makedirs(d, mode=0o700)
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                    "TMPDIR": self.tmp, "XDG_RUNTIME_DIR": self.runtime,
                    "LOCALAPPDATA": self.appdata, "LANG": "C.UTF-8"}
        # A sanitizer build's options (report path, exit code) reach the program too.
        self.env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})

    @property
    def log_path(self):
        return os.path.join(self.tmp, "TalvoSetup", "setup.log")

    def log_lines(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8") as f:
            # Drop the "yyyy-MM-dd HH:mm:ssZ " time stamp.
            return [line.rstrip("\n")[21:] for line in f]

    def work_folders(self):
        return glob.glob(os.path.join(self.tmp, "TalvoSetup-*"))

    @property
    def installed(self):
        return os.path.join(self.appdata, "Programs", "Talvo", "TalvoDesktop.exe")

    def start(self, program, *args, env=None, new_group=False):
        # new_group: the program leads a process group of its own, as a job of a terminal.
        return Program([program, *args], env={**self.env, **(env or {})},
                       process_group=0 if new_group else None)

    def run(self, program, *args, env=None, timeout=120):
        process = self.start(program, *args, env=env)
        out, err = process.communicate(timeout=timeout)
        return process.returncode, out, err

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def interrupt(process, sig=signal.SIGTERM):
    process.send_signal(sig)
