"""The real program in its window on a private X server, against a loopback release."""
import glob
import json
import os
import subprocess
import unittest

from harness import LOCAL, Home, Release, wait_for

ARTIFACTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "artifacts")
TITLE = "Talvo Setup"
# The action button's colour, and its colour under the pointer.
ACCENT = ((129, 161, 193), (163, 191, 217))
# Points of the page, relative to the window at 96 dpi: the action button's left part and
# the close button.
ACTION = (172, 232)
CLOSE = (417, 21)
PACKAGE = "/update/stable/package-1.0.0.7z"

display = None
server = None


def setUpModule():
    global display, server
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-noreset", "-nolisten", "tcp",
                               "-screen", "0", "1280x800x24", "-wr"], pass_fds=(write,),
                              stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = ":" + f.readline().strip()


def tearDownModule():
    server.terminate()
    server.wait(10)


def tool(*args, timeout=20):
    return subprocess.run(list(args), env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True, timeout=timeout)


def window_id():
    found = tool("timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                 f"^{TITLE}$", timeout=25)
    assert found.returncode == 0, "the window did not appear"
    return found.stdout.split()[0]


def geometry(wid):
    shown = dict(line.split("=", 1) for line in
                 tool("xdotool", "getwindowgeometry", "--shell", wid).stdout.split())
    return int(shown["X"]), int(shown["Y"]), int(shown["WIDTH"]), int(shown["HEIGHT"])


def pixel(x, y):
    text = tool("import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8",
                "txt:-").stdout
    values = text.split("(", 2)[-1].split(")")[0].split(",")
    return tuple(int(float(v)) for v in values[:3])


def screenshot(name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    tool("import", "-window", "root", os.path.join(ARTIFACTS, name + ".png"))


def click(window, point):
    x, y = window[0] + point[0], window[1] + point[1]
    tool("xdotool", "mousemove", str(x), str(y), "click", "1")


def painted(window):
    # Until the page's first frame the window is one flat colour.
    x, y, w, h = window
    colours = tool("import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "-format", "%k",
                   "info:").stdout.strip()
    return colours.isdigit() and int(colours) > 16


def action_shown(window):
    return pixel(window[0] + ACTION[0], window[1] + ACTION[1]) in ACCENT


class WindowProgramTest(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.home.env["DISPLAY"] = display
        self.result = os.path.join(self.home.root, "result.json")

    def tearDown(self):
        self.release.stop()
        self.home.cleanup()

    def start(self, *extra, env=None, **release):
        self.release = Release(os.path.join(self.home.root, "release"), **release).start()
        return self.home.start(LOCAL, "--base-url", self.release.url, "--allow-unsigned",
                               "--result-file", self.result, *extra, env=env)

    def package_requests(self):
        return [r for r in self.release.requests() if r["path"] == PACKAGE]

    def finish(self, process, timeout=60):
        _, err = process.communicate(timeout=timeout)
        with open(self.result, encoding="utf-8") as f:
            outcome = json.load(f)
        self.assertEqual(self.home.work_folders(), [])
        self.assertEqual(glob.glob(os.path.join(self.home.tmp, "TalvoSetup", "WebView2-*")), [])
        return process.returncode, outcome, err

    def test_the_page_follows_the_run_to_done_and_open_starts_the_application(self):
        marker = os.path.join(self.home.root, "opened.txt")
        process = self.start(env={"TALVO_APP_RECORD": marker}, rate=256 * 1024)
        window = geometry(window_id())
        self.assertEqual(window, (420, 260, 440, 280))
        wait_for(self.package_requests, what="the package download")
        wait_for(lambda: painted(window), what="the page")
        # The bar fills from the left as the download goes on.
        track = (window[0] + 41, window[1] + 199)
        wait_for(lambda: all(pixel(track[0] + dx, track[1]) in ACCENT for dx in (2, 90)),
                 what="the download's progress")
        screenshot("program-downloading")
        wait_for(lambda: action_shown(window), what="the Open button")
        self.assertTrue(os.path.isfile(self.home.installed))
        screenshot("program-done")
        click(window, ACTION)
        wait_for(lambda: os.path.exists(marker), what="the application to start")
        code, outcome, err = self.finish(process, timeout=30)
        self.assertEqual(code, 0, err)
        self.assertEqual(outcome["exitName"], "Success")
        log = self.home.log_lines()
        self.assertTrue(any(line.startswith("WebView2 runtime 2.") for line in log), log)
        self.assertNotIn("status Checking 0%", log)  # the window reports to the page only

    def test_closing_during_the_download_exits_with_cancelled(self):
        process = self.start(rate=64 * 1024)
        window = geometry(window_id())
        wait_for(self.package_requests, what="the package download")
        click(window, CLOSE)
        code, outcome, _ = self.finish(process)
        self.assertEqual(code, 10)
        self.assertEqual(outcome["exitName"], "Cancelled")
        self.assertEqual(outcome["phase"], "downloading")
        self.assertFalse(os.path.exists(self.home.installed))

    def test_try_again_after_a_broken_download_resumes_the_package(self):
        process = self.start(extra=["--stall-once", PACKAGE, "--stall-seconds", "0.2"])
        window = geometry(window_id())
        # The broken body is noticed when the stall limit passes.
        wait_for(lambda: action_shown(window), timeout=75, what="the Try again button")
        self.assertFalse(os.path.exists(self.home.installed))
        screenshot("program-offline")
        click(window, ACTION)
        wait_for(lambda: os.path.isfile(self.home.installed), what="the installed application")
        wait_for(lambda: action_shown(window), what="the Open button")
        screenshot("program-done-after-retry")
        click(window, CLOSE)
        code, outcome, err = self.finish(process)
        self.assertEqual(code, 0, err)
        self.assertEqual(outcome["exitName"], "Success")
        statuses = [(r["status"], r["range"] is not None) for r in self.package_requests()]
        self.assertEqual(statuses, [(200, False), (206, True)])

    def test_without_a_display_the_run_is_headless_with_its_boxes_on_stderr(self):
        del self.home.env["DISPLAY"]
        process = self.start()
        code, outcome, err = self.finish(process)
        self.assertEqual(code, 0, err)
        self.assertIn("Talvo Setup: Setup will now install Talvo for your account. "
                      "This can take a minute.", err)
        self.assertIn("Talvo Setup: Talvo is installed.", err)
        self.assertIn("WebView2 runtime not found", self.home.log_lines())


if __name__ == "__main__":
    unittest.main()
