import json
import os
import signal
import subprocess
import unittest
import uuid

from harness import BAD_ADDRESS, LOCAL, PILOT, Home, Release, wait_for

SUCCESS_DOCUMENT = ('{\r\n  "ok": true,\r\n  "exitCode": 0,\r\n  "exitName": "Success",\r\n'
                    '  "phase": "done",\r\n  "version": "1.0.0",\r\n  "message": ""\r\n}')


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


def parent_of(pid):
    """The parent of a process, or None once it has gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except OSError:
        return None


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
        self.release.start()
        marker = os.path.join(self.home.root, "opened.txt")
        code, _, _ = self.headless("--auto-open", env={"TALVO_APP_RECORD": marker})
        self.assertEqual(code, 0)
        wait_for(lambda: os.path.exists(marker), what="the application to start")

    def test_signals_during_a_download(self):
        # SIGTERM, or the terminal closing (SIGHUP), cancels the run like Ctrl+C; a hangup
        # ignored at start (nohup) lets the run go on to its end.
        cases = [("SIGTERM", signal.SIGTERM, [], 10),
                 ("SIGHUP", signal.SIGHUP, [], 10),
                 ("SIGHUP under nohup", signal.SIGHUP, ["nohup"], 0)]
        self.release.rate = 512 * 1024
        self.release.start()
        for name, sig, prefix, code in cases:
            with self.subTest(name):
                if os.path.exists(self.home.log_path):
                    os.unlink(self.home.log_path)
                program, *args = [*prefix, LOCAL]
                process = self.home.start(program, *args, "--headless", "--base-url",
                                          self.release.url, "--allow-unsigned",
                                          "--result-file", self.result)
                wait_for(lambda: any(line.startswith("status Downloading")
                                     for line in self.home.log_lines()), what="the download")
                process.send_signal(sig)
                process.communicate(timeout=60)
                self.assertEqual(process.returncode, code)
                self.assertEqual(self.outcome()["exitCode"], code)
                self.assertEqual("cancelled" in self.home.log_lines(), code == 10)
                self.assertEqual(self.home.work_folders(), [])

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

    def test_killed_setup_takes_its_installer_along(self):
        self.release.start()
        started = os.path.join(self.home.root, "stub-started")
        marker = "TALVO_E2E_RUN=" + uuid.uuid4().hex
        name, value = marker.split("=")
        process = self.home.start(LOCAL, "--headless", "--base-url", self.release.url,
                                  "--allow-unsigned",
                                  env={"TALVO_STUB_STARTED": started, "TALVO_STUB_SLEEP": "60",
                                       name: value})
        try:
            wait_for(lambda: os.path.exists(started), what="the installer to start")
            # The supervisor, the stub's shell and its sleep.
            self.assertGreaterEqual(len(set(processes_with(marker)) - {process.pid}), 3)
            process.kill()
            process.wait(10)
            wait_for(lambda: not processes_with(marker), timeout=5,
                     what="the run's processes to end")
        finally:
            for pid in processes_with(marker):
                os.kill(pid, signal.SIGKILL)
            process.kill()
            process.communicate(timeout=10)

    def test_killed_supervisor_ends_the_installer_and_fails_the_run(self):
        # The small process that watches the installer, killed from outside (the
        # out-of-memory killer, a mistaken pid): the run fails as unexpected, never with
        # the installer's exit code, and the installer is gone before its folder is.
        self.release.start()
        started = os.path.join(self.home.root, "stub-started")
        marker = "TALVO_E2E_RUN=" + uuid.uuid4().hex
        name, value = marker.split("=")
        process = self.home.start(LOCAL, "--headless", "--base-url", self.release.url,
                                  "--allow-unsigned", "--result-file", self.result,
                                  env={"TALVO_STUB_STARTED": started, "TALVO_STUB_SLEEP": "60",
                                       name: value})
        try:
            wait_for(lambda: os.path.exists(started), what="the installer to start")
            supervisors = [pid for pid in processes_with(marker) if parent_of(pid) == process.pid]
            self.assertEqual(len(supervisors), 1)
            os.kill(supervisors[0], signal.SIGKILL)
            process.communicate(timeout=60)
            self.assertEqual(process.returncode, 70)
            self.assertEqual(self.outcome()["exitName"], "Internal")
            self.assertEqual(processes_with(marker), [])
            self.assertEqual(self.home.work_folders(), [])
        finally:
            for pid in processes_with(marker):
                os.kill(pid, signal.SIGKILL)
            process.kill()
            process.communicate(timeout=10)


if __name__ == "__main__":
    unittest.main()
