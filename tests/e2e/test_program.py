import json
import os
import pty
import shlex
import signal
import subprocess
import sys
import time
import unittest
import uuid

from harness import (BAD_ADDRESS, LOCAL, PILOT, Home, Release, parent_of, processes_with,
                     session_of, wait_for)

# Set for the tests of an AddressSanitizer and UndefinedBehaviorSanitizer build.
UNDEFINED_BEHAVIOR_SANITIZER = "UBSAN_OPTIONS" in os.environ
SUCCESS_DOCUMENT = ('{\r\n  "ok": true,\r\n  "exitCode": 0,\r\n  "exitName": "Success",\r\n'
                    '  "phase": "done",\r\n  "version": "1.0.0",\r\n  "message": ""\r\n}')


def ignored_signals(pid):
    """The signals that a process ignores, from the mask the kernel shows."""
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        mask = int(next(line for line in f if line.startswith("SigIgn:")).split()[1], 16)
    return {s for s in signal.Signals if mask >> (s - 1) & 1}


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.release = Release(os.path.join(self.home.root, "release"))
        self.result = os.path.join(self.home.root, "result.json")

    def tearDown(self):
        self.release.stop()
        self.home.cleanup()

    def headless(self, *extra, env=None, program=LOCAL):
        return self.home.run(program, "--headless", "--base-url", self.release.url,
                             "--allow-unsigned", "--result-file", self.result, *extra, env=env)

    def result_document(self):
        with open(self.result, "rb") as f:
            data = f.read()
        self.assertFalse(data.startswith(b"\xef\xbb\xbf"))
        return data.decode("utf-8")

    def outcome(self):
        return json.loads(self.result_document())

    def test_successful_install(self):
        self.release.start()
        record = os.path.join(self.home.root, "stub-record.txt")
        code, _, err = self.headless(env={"TALVO_STUB_RECORD": record})
        self.assertEqual(code, 0, err)
        self.assertEqual(self.result_document(), SUCCESS_DOCUMENT)
        self.assertTrue(os.path.isfile(self.home.installed))
        with open(record, encoding="utf-8") as f:
            stub = dict(line.rstrip("\n").split("=", 1) for line in f)
        self.assertEqual(stub["argc"], "2")
        self.assertEqual(stub["arg1"], "/S")
        self.assertTrue(stub["arg2"].startswith("--package-file=" + stub["cwd"] + "/package.7z"))
        self.assertTrue(os.path.basename(stub["cwd"]).startswith("TalvoSetup-"))
        self.assertEqual(self.home.work_folders(), [])
        log = self.home.log_lines()
        self.assertIn("status Checking 0%", log)
        self.assertIn("release 1.0.0 on channel stable", log)
        self.assertIn("signature check skipped: local build against loopback (--allow-unsigned)",
                      log)
        self.assertIn("status Verifying 100%", log)
        self.assertIn("status Installing 100%", log)
        self.assertEqual(log[-1], "status Done 100%")
        paths = [r["path"] for r in self.release.requests()]
        self.assertEqual(paths, ["/update/stable/manifest.json", "/update/stable/stub-1.0.0.exe",
                                 "/update/stable/package-1.0.0.7z"])

    def test_without_localappdata_the_application_lands_in_the_data_folder(self):
        # The setup looks where the installer puts it; a relative XDG_DATA_HOME counts as
        # unset for both.
        data = os.path.join(self.home.root, "data")
        cases = [("absolute XDG_DATA_HOME", data, data),
                 ("relative XDG_DATA_HOME", "data", os.path.join(self.home.home, ".local/share")),
                 ("no XDG_DATA_HOME", None, os.path.join(self.home.home, ".local/share"))]
        self.release.start()
        for name, xdg, folder in cases:
            with self.subTest(name):
                del self.home.env["LOCALAPPDATA"]
                self.home.env.pop("XDG_DATA_HOME", None)
                if xdg:
                    self.home.env["XDG_DATA_HOME"] = xdg
                code, _, err = self.headless()
                self.assertEqual(code, 0, err)
                installed = os.path.join(folder, "Programs", "Talvo", "TalvoDesktop.exe")
                self.assertTrue(os.path.isfile(installed))
                os.unlink(installed)
                self.home.env["LOCALAPPDATA"] = self.home.appdata

    def test_usage_error(self):
        for headless in (True, False):
            with self.subTest(headless=headless):
                args = ["--bogus", "--result-file", self.result] + (["--headless"] if headless else [])
                code, _, err = self.home.run(LOCAL, *args)
                self.assertEqual(code, 2)
                outcome = self.outcome()
                self.assertEqual(outcome["exitName"], "Usage")
                self.assertEqual(outcome["message"], "The command line is not valid.")
                # Without a display the final error box is written to standard error.
                self.assertEqual("The command line is not valid." in err, not headless)
        self.assertIn("usage: unknown argument", self.home.log_lines())

    def test_unusable_compiled_address(self):
        code, _, _ = self.home.run(BAD_ADDRESS, "--headless", "--result-file", self.result)
        self.assertEqual(code, 2)
        self.assertEqual(self.outcome()["message"],
                         "The download address of this installer is not valid.")
        self.assertEqual(self.home.log_lines(), ["the compiled base URL is not valid"])

    def test_pilot_build_refuses_a_base_url(self):
        self.release.start()
        code, _, _ = self.headless(program=PILOT)
        self.assertEqual(code, 2)
        self.assertEqual(self.outcome()["message"],
                         "The download address of this installer is not valid.")
        self.assertIn("refused by trust policy: RefuseBaseUrl", self.home.log_lines())
        self.assertEqual(self.release.requests(), [])

    def test_second_instance_is_refused(self):
        self.release.rate = 512 * 1024
        self.release.start()
        first = self.home.start(LOCAL, "--headless", "--base-url", self.release.url,
                                "--allow-unsigned")
        wait_for(lambda: "status Downloading 0%" in self.home.log_lines(), what="first download")
        code, _, _ = self.home.run(LOCAL, "--headless", "--result-file", self.result)
        self.assertEqual(code, 11)
        self.assertEqual(self.outcome()["message"], "Talvo Setup is already running.")
        self.assertIn("another setup is already running", self.home.log_lines())
        first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0)

    def test_failures_map_to_exit_codes(self):
        cases = [
            ("manifest rejected", 4, lambda r: r.write_manifest("{}"), {}),
            ("digest mismatch", 5, lambda r: r.write_manifest(
                json.dumps(self.corrupt_stub_digest(r.manifest()))), {}),
            ("installer fails", 9, lambda r: None, {"TALVO_STUB_EXIT": "3"}),
        ]
        self.release.start()
        for name, expected, prepare, env in cases:
            with self.subTest(name):
                fresh = Release(os.path.join(self.home.root, name.replace(" ", "-")))
                prepare(fresh)
                fresh.start()
                try:
                    code, _, err = self.home.run(LOCAL, "--headless", "--base-url", fresh.url,
                                                 "--allow-unsigned", "--result-file",
                                                 self.result, env=env)
                finally:
                    fresh.stop()
                self.assertEqual(code, expected, err)
                self.assertEqual(self.outcome()["exitCode"], expected)
                self.assertEqual(self.home.work_folders(), [])

    @staticmethod
    def corrupt_stub_digest(manifest):
        manifest["files"]["stub"]["sha256"] = "0" * 64
        return manifest

    def test_file_size_limit_fails_like_a_full_disk(self):
        # Room for the log, the manifest and the stub, but not for the 1 MiB package.
        limit = 256 * 1024
        self.release.start()
        code, _, err = self.home.run("prlimit", f"--fsize={limit}", "--", LOCAL, "--headless",
                                     "--base-url", self.release.url, "--allow-unsigned",
                                     "--result-file", self.result)
        self.assertEqual(code, 13, err)
        outcome = self.outcome()
        self.assertEqual(outcome["exitName"], "DiskSpace")
        self.assertEqual(outcome["message"], "Setup could not write its files. Check free disk "
                                             "space and permissions, then try again.")
        self.assertIn("disk: IOException File too large", self.home.log_lines())
        self.assertEqual(self.home.work_folders(), [])

    def test_unreachable_server(self):
        self.release.start()
        self.release.stop()
        code, _, _ = self.headless()
        self.assertEqual(code, 3)
        self.assertEqual(self.outcome()["phase"], "offline")

    def test_result_file_in_a_missing_folder(self):
        self.release.start()
        self.result = os.path.join(self.home.root, "missing", "result.json")
        code, _, _ = self.headless()
        self.assertEqual(code, 0)
        self.assertFalse(os.path.exists(self.result))

    def test_auto_open_starts_the_application(self):
        # With the user's TMPDIR as it was, also where the installer got the setup's own
        # folder instead: one passed over, or a trusted one named by a link.
        passed_over = os.path.join(self.home.root, "open")
        os.mkdir(passed_over)
        os.chmod(passed_over, 0o777)
        link = os.path.join(self.home.root, "tmp-link")
        os.symlink(self.home.tmp, link)
        self.release.start()
        marker = os.path.join(self.home.root, "opened.txt")
        for name, tmpdir in [("a TMPDIR passed over", passed_over), ("a TMPDIR by a link", link)]:
            with self.subTest(name):
                if os.path.exists(marker):
                    os.unlink(marker)
                code, _, err = self.headless("--auto-open", env={"TALVO_APP_RECORD": marker,
                                                                 "TMPDIR": tmpdir})
                self.assertEqual(code, 0, err)
                wait_for(lambda: os.path.exists(marker), what="the application to start")
                with open(marker, encoding="utf-8") as f:
                    self.assertIn("tmpdir=set:" + tmpdir, f.read().splitlines())

    def test_signals_during_a_download(self):
        # SIGTERM, or the terminal closing (SIGHUP), cancels the run like Ctrl+C; a hangup
        # ignored at start (nohup) lets the run go on to its end.
        # A closing terminal sends more than one hangup: together they still cancel once.
        cases = [("SIGTERM", [signal.SIGTERM], [], 10),
                 ("SIGHUP", [signal.SIGHUP], [], 10),
                 ("two SIGHUPs", [signal.SIGHUP, signal.SIGHUP], [], 10),
                 ("SIGHUP under nohup", [signal.SIGHUP], ["nohup"], 0)]
        self.release.rate = 512 * 1024
        self.release.start()
        for name, sigs, prefix, code in cases:
            with self.subTest(name):
                if os.path.exists(self.home.log_path):
                    os.unlink(self.home.log_path)
                program, *args = [*prefix, LOCAL]
                process = self.home.start(program, *args, "--headless", "--base-url",
                                          self.release.url, "--allow-unsigned",
                                          "--result-file", self.result)
                wait_for(lambda: any(line.startswith("status Downloading")
                                     for line in self.home.log_lines()), what="the download")
                for sig in sigs:
                    process.send_signal(sig)
                    time.sleep(0.05)  # apart, so that the kernel does not merge them
                process.communicate(timeout=60)
                self.assertEqual(process.returncode, code)
                self.assertEqual(self.outcome()["exitCode"], code)
                self.assertEqual("cancelled" in self.home.log_lines(), code == 10)
                self.assertEqual(self.home.work_folders(), [])

    def test_a_terminal_that_goes_away_cancels_the_run(self):
        # The setup in the foreground of an interactive shell, whose terminal is closed
        # during the download: the shell passes its hangup on to the job and the kernel
        # sends the job another when the shell has gone. The job's other process, which
        # outlives the hangups, only notes how the setup ended.
        self.release.rate = 512 * 1024
        self.release.start()
        code_file = os.path.join(self.home.root, "exit-code")
        note = ("import signal, subprocess, sys\n"
                "signal.signal(signal.SIGHUP, lambda *_: None)\n"
                "code = subprocess.run(sys.argv[2:]).returncode\n"
                "open(sys.argv[1], 'w').write(str(code))\n")
        command = shlex.join([sys.executable, "-c", note, code_file, LOCAL, "--headless",
                              "--base-url", self.release.url, "--allow-unsigned",
                              "--result-file", self.result])
        shell, terminal = pty.fork()
        if shell == 0:
            os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"], self.home.env)
        os.write(terminal, command.encode() + b"\n")
        os.set_blocking(terminal, False)

        def downloading():
            # What the shell echoes is read as it comes, so that it never fills the terminal.
            try:
                while os.read(terminal, 65536):
                    pass
            except BlockingIOError:
                pass
            return any(line.startswith("status Downloading") for line in self.home.log_lines())

        wait_for(downloading, what="the download")
        os.close(terminal)
        os.waitpid(shell, 0)
        wait_for(lambda: os.path.exists(code_file) and os.path.getsize(code_file) > 0,
                 timeout=60, what="the setup to end")
        with open(code_file, encoding="utf-8") as f:
            self.assertEqual(f.read(), "10")
        self.assertEqual(self.outcome()["exitCode"], 10)
        self.assertEqual(self.home.work_folders(), [])

    def test_a_signal_at_any_moment_of_a_run(self):
        # From the program's first instructions to its last: the exit code always agrees
        # with the result file, and no work folder stays. Only a signal that comes before
        # the program could listen for it ends it at once, before it has done anything.
        # The last moments are found from the run's final status line, after which the
        # program writes its result and removes its work folder.
        self.release.start()
        began = time.monotonic()
        code, _, err = self.headless()
        self.assertEqual(code, 0, err)
        length = time.monotonic() - began
        moments = [("at", length * i / 30) for i in range(30)]
        moments += [("after the last status", ms / 1000) for ms in (0, 0, 0.5, 1, 1, 2, 3, 5, 8)]
        for when, seconds in moments:
            with self.subTest(when=when, seconds=round(seconds, 4)):
                if os.path.exists(self.result):
                    os.unlink(self.result)
                logged = os.path.getsize(self.home.log_path)
                process = self.home.start(LOCAL, "--headless", "--base-url", self.release.url,
                                          "--allow-unsigned", "--result-file", self.result)
                if when != "at":
                    # Looked for without a pause: the program's last steps take milliseconds.
                    deadline = time.monotonic() + 60
                    while process.poll() is None and time.monotonic() < deadline and not (
                            self.logged_since(logged, "status Done 100%")):
                        pass
                time.sleep(seconds)
                process.send_signal(signal.SIGTERM)
                process.communicate(timeout=60)
                self.assertEqual(self.home.work_folders(), [])
                if process.returncode == -signal.SIGTERM:
                    self.assertFalse(os.path.exists(self.result))
                    self.assertEqual(os.path.getsize(self.home.log_path), logged)
                else:
                    self.assertIn(process.returncode, (0, 10))
                    self.assertEqual(self.outcome()["exitCode"], process.returncode)

    def logged_since(self, offset, line):
        with open(self.home.log_path, "rb") as f:
            f.seek(offset)
            return (" " + line + "\n").encode() in f.read()

    def test_what_the_installer_inherits(self):
        # Its standard streams are the setup's, /dev/null where the setup had none; its
        # runtime folder is the user's, also where the setup uses another one itself.
        shared = os.path.join(self.home.root, "session")
        os.mkdir(shared, 0o710)
        os.chmod(shared, 0o710)
        closed = ["sh", "-c", 'exec "$@" <&- >&- 2>&-', "sh"]
        cases = [("closed standard streams", closed, {},
                  {"fd0": "/dev/null", "fd1": "/dev/null", "fd2": "/dev/null"}),
                 ("no runtime folder", [], {"XDG_RUNTIME_DIR": None}, {"runtime": ""}),
                 ("a runtime folder others may enter", [], {"XDG_RUNTIME_DIR": shared},
                  {"runtime": "set:" + shared})]
        self.release.start()
        record = os.path.join(self.home.root, "stub-record.txt")
        for name, prefix, env, expected in cases:
            with self.subTest(name):
                environment = {**self.home.env, "TALVO_STUB_RECORD": record, **env}
                environment = {k: v for k, v in environment.items() if v is not None}
                process = subprocess.run(
                    [*prefix, LOCAL, "--headless", "--base-url", self.release.url,
                     "--allow-unsigned", "--result-file", self.result],
                    env=environment, capture_output=True, timeout=120)
                self.assertEqual(process.returncode, 0, process.stderr)
                self.assertEqual(self.outcome()["exitCode"], 0)
                with open(record, encoding="utf-8") as f:
                    stub = dict(line.rstrip("\n").split("=", 1) for line in f)
                self.assertEqual({k: stub[k] for k in expected}, expected)

    def test_ctrl_c_while_the_installer_runs(self):
        # A terminal sends Ctrl+C to its whole foreground group. The installer is not in
        # it: the setup cancels the run and ends the installer itself, so the run reads as
        # cancelled, never as an installer that failed.
        self.release.start()
        started = os.path.join(self.home.root, "stub-started")
        interrupted = os.path.join(self.home.root, "stub-interrupted")
        process = self.home.start(LOCAL, "--headless", "--base-url", self.release.url,
                                  "--allow-unsigned", "--result-file", self.result,
                                  env={"TALVO_STUB_STARTED": started, "TALVO_STUB_SLEEP": "60",
                                       "TALVO_STUB_INTERRUPTED": interrupted},
                                  new_group=True)
        wait_for(lambda: os.path.exists(started), what="the installer to start")
        os.killpg(process.pid, signal.SIGINT)
        process.communicate(timeout=60)
        self.assertEqual(process.returncode, 10)
        self.assertEqual(self.outcome()["exitName"], "Cancelled")
        self.assertFalse(os.path.exists(interrupted))
        self.assertEqual(self.home.work_folders(), [])

    def start_with_a_long_installer(self, prefix=(), **env):
        """A headless run whose installer sleeps, every process of it marked in its
        environment; returns the run, the marker and a test for the installer's start.
        prefix: the command that starts the program, such as env with its options; env:
        further variables of the run (the stub's hooks)."""
        if not self.release.server:
            self.release.start()
        marker = "TALVO_E2E_RUN=" + uuid.uuid4().hex
        name, value = marker.split("=")
        started = os.path.join(self.home.root, "stub-started-" + value)
        process = self.home.start(*prefix, LOCAL, "--headless", "--base-url", self.release.url,
                                  "--allow-unsigned", "--result-file", self.result,
                                  env={"TALVO_STUB_STARTED": started, "TALVO_STUB_SLEEP": "60",
                                       name: value, **env})
        return process, marker, lambda: os.path.exists(started)

    def supervisor_of(self, process, marker):
        supervisors = [pid for pid in processes_with(marker) if parent_of(pid) == process.pid]
        self.assertEqual(len(supervisors), 1)
        return supervisors[0]

    def end_what_is_left(self, process, marker):
        for pid in processes_with(marker):
            os.kill(pid, signal.SIGKILL)
        process.kill()
        process.communicate(timeout=10)

    def test_what_the_starter_hands_down(self):
        # Scripts, daemons and service managers start the program with what they left set.
        # An ignored SIGCHLD lets the kernel reap the installer's watcher; blocked signals
        # would make a run that cannot be cancelled; a shell starts a background job with
        # INT ignored, which must stay so while TERM still cancels; and with descriptors
        # too few for the signal handling the run still ends in a result.
        # signals: sent once the installer runs, every one but the last ignored; None: the
        # installer does its work.
        cases = [("SIGCHLD ignored", ["env", "--ignore-signal=CHLD"], None, 0),
                 ("TERM, INT and HUP blocked", ["env", "--block-signal=TERM,INT,HUP"],
                  [signal.SIGTERM], 10),
                 ("INT ignored", ["env", "--ignore-signal=INT"],
                  [signal.SIGINT, signal.SIGTERM], 10),
                 ("six descriptors", ["prlimit", "--nofile=6", "--"], None, None)]
        self.release.start()
        for name, prefix, sigs, expected in cases:
            with self.subTest(name):
                if name == "six descriptors" and UNDEFINED_BEHAVIOR_SANITIZER:
                    self.skipTest("the sanitizer's runtime checks a polymorphic object through "
                                  "a pipe of its own, which no descriptor is left for")
                for left in (self.home.log_path, self.result):
                    if os.path.exists(left):
                        os.unlink(left)
                if sigs is None:
                    code, _, err = self.home.run(*prefix, LOCAL, "--headless", "--base-url",
                                                 self.release.url, "--allow-unsigned",
                                                 "--result-file", self.result)
                else:
                    process, marker, installer_started = self.start_with_a_long_installer(prefix)
                    try:
                        wait_for(installer_started, what="the installer to start")
                        *passed, last = sigs
                        for sig in passed:
                            # An ignored signal is dropped when sent: the run goes on.
                            self.assertIn(sig, ignored_signals(process.pid))
                            process.send_signal(sig)
                        process.send_signal(last)
                        _, err = process.communicate(timeout=60)
                        code = process.returncode
                    finally:
                        self.end_what_is_left(process, marker)
                if expected is None:
                    self.assertNotEqual(code, 0, err)
                    self.assertTrue(any(line.startswith("setup crashed: ")
                                        for line in self.home.log_lines()), err)
                else:
                    self.assertEqual(code, expected, err)
                self.assertEqual(self.outcome()["exitCode"], code)
                self.assertEqual(self.home.work_folders(), [])

    def test_killed_setup_takes_its_installer_along(self):
        process, marker, installer_started = self.start_with_a_long_installer()
        try:
            wait_for(installer_started, what="the installer to start")
            # The supervisor, the stub's shell and its sleep.
            self.assertGreaterEqual(len(set(processes_with(marker)) - {process.pid}), 3)
            process.kill()
            process.wait(10)
            wait_for(lambda: not processes_with(marker), timeout=5,
                     what="the run's processes to end")
        finally:
            self.end_what_is_left(process, marker)

    def test_killed_supervisor_ends_the_installer_and_fails_the_run(self):
        # The small process that watches the installer, killed from outside (the
        # out-of-memory killer, a mistaken pid): the run fails as unexpected, never with
        # the installer's exit code, and the installer is gone before its folder is.
        process, marker, installer_started = self.start_with_a_long_installer()
        try:
            wait_for(installer_started, what="the installer to start")
            os.kill(self.supervisor_of(process, marker), signal.SIGKILL)
            process.communicate(timeout=60)
            self.assertEqual(process.returncode, 70)
            self.assertEqual(self.outcome()["exitName"], "Internal")
            self.assertEqual(processes_with(marker), [])
            self.assertEqual(self.home.work_folders(), [])
        finally:
            self.end_what_is_left(process, marker)


    def test_a_stop_signal_to_the_supervisor_ends_the_whole_tree(self):
        # pkill or killall by the program's name, or a service manager stopping all its
        # processes, also reaches the small process that watches the installer. It ends
        # the whole tree before it goes, a grandchild that left for a session of its own
        # included, and the run reads as cancelled whether or not the setup heard it too.
        for name, to_setup in (("the setup and its supervisor", True),
                               ("only the supervisor", False)):
            with self.subTest(name):
                if os.path.exists(self.result):
                    os.unlink(self.result)
                process, marker, installer_started = self.start_with_a_long_installer(
                    TALVO_STUB_SPAWN="setsid sleep 600")
                try:
                    wait_for(installer_started, what="the installer to start")
                    wait_for(lambda: any(session_of(pid) == pid
                                         for pid in processes_with(marker)),
                             what="the grandchild's session")
                    supervisor = self.supervisor_of(process, marker)
                    if to_setup:
                        process.send_signal(signal.SIGTERM)
                    os.kill(supervisor, signal.SIGTERM)
                    process.communicate(timeout=60)
                    self.assertEqual(process.returncode, 10)
                    self.assertEqual(self.outcome()["exitName"], "Cancelled")
                    self.assertIn("installer stopped on SIGTERM", self.home.log_lines())
                    self.assertEqual(processes_with(marker), [])
                    self.assertEqual(self.home.work_folders(), [])
                finally:
                    self.end_what_is_left(process, marker)


if __name__ == "__main__":
    unittest.main()
