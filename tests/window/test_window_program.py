"""The real program in its window on a private X server, against a loopback release."""
import contextlib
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
# The left end of the progress bar's track.
TRACK = (43, 199)
# The drawn size of the close button's cross at 96 dpi (centred on CLOSE).
CROSS = 8
WHITE = (255, 255, 255)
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


def screenshot(name, window=None):
    """Saves the screen, or only the window's rectangle, and returns the file's path."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name + ".png")
    crop = ["-crop", "{2}x{3}+{0}+{1}".format(*window)] if window else []
    tool("import", "-window", "root", *crop, path)
    return path


def drawn_box(window, region):
    """The box of the pixels in a region of the window that differ from the frame's colour."""
    x, y, w, h = region
    text = tool("import", "-window", "root", "-crop", f"{w}x{h}+{window[0] + x}+{window[1] + y}",
                "-depth", "8", "txt:-").stdout
    points = []
    for line in text.splitlines()[1:]:
        at, colour = line.split(":", 1)
        px, py = (int(v) for v in at.split(","))
        rgb = [int(float(v)) for v in colour.split("(", 1)[1].split(")")[0].split(",")[:3]]
        if max(abs(v - 24) for v in rgb) > 24:  # well off the frame's #181818
            points.append((x + px, y + py))
    if not points:
        return None
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def difference(scaled, reference):
    """How far an image, brought down to the reference's size, is from it: 0 the same, 1
    opposite. Both are blurred first, so that the font's hinting at another size counts
    for little and a shift or a scale of the layout for much."""
    blurred = [path[:-4] + "-compared.png" for path in (scaled, reference)]
    size = tool("identify", "-format", "%wx%h!", reference).stdout
    subprocess.run(["convert", scaled, "-resize", size, "-blur", "0x2", blurred[0]], check=True)
    subprocess.run(["convert", reference, "-blur", "0x2", blurred[1]], check=True)
    measured = subprocess.run(["compare", "-metric", "RMSE", *blurred, "null:"],
                              capture_output=True, text=True)
    return float(measured.stderr.split("(")[1].split(")")[0])


@contextlib.contextmanager
def x_resources(text):
    """X resources (as xrdb would set them) for the programs started meanwhile."""
    if text:
        tool("xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", text)
    try:
        yield
    finally:
        if text:
            tool("xprop", "-root", "-remove", "RESOURCE_MANAGER")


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


class ProgramRun(unittest.TestCase):
    """Runs of the real program, each in a private home against its own release."""

    def setUp(self):
        self.home = Home()
        self.home.env["DISPLAY"] = display
        self.result = os.path.join(self.home.root, "result.json")

    def tearDown(self):
        self.release.stop()
        self.home.cleanup()

    @contextlib.contextmanager
    def fresh_run(self):
        """One run of several in a test: what it leaves goes, and the next gets a new home."""
        try:
            yield
        finally:
            process = getattr(self, "process", None)
            if process and process.poll() is None:
                process.kill()
                process.communicate()
            self.tearDown()
            self.setUp()

    def start(self, *extra, env=None, **release):
        self.release = Release(os.path.join(self.home.root, "release"), **release).start()
        self.process = self.home.start(LOCAL, "--base-url", self.release.url, "--allow-unsigned",
                                       "--result-file", self.result, *extra, env=env)
        return self.process

    def package_requests(self):
        return [r for r in self.release.requests() if r["path"] == PACKAGE]

    def finish(self, process, timeout=60):
        _, err = process.communicate(timeout=timeout)
        with open(self.result, encoding="utf-8") as f:
            outcome = json.load(f)
        self.assertEqual(self.home.work_folders(), [])
        self.assertEqual(glob.glob(os.path.join(self.home.tmp, "TalvoSetup", "WebView2-*")), [])
        return process.returncode, outcome, err


class WindowProgramTest(ProgramRun):
    def test_the_page_follows_the_run_to_done_and_open_starts_the_application(self):
        marker = os.path.join(self.home.root, "opened.txt")
        process = self.start(env={"TALVO_APP_RECORD": marker}, rate=256 * 1024)
        window = geometry(window_id())
        self.assertEqual(window, (420, 260, 440, 280))
        wait_for(self.package_requests, what="the package download")
        wait_for(lambda: painted(window), what="the page")
        # The bar fills from the left as the download goes on.
        track = (window[0] + TRACK[0] - 2, window[1] + TRACK[1])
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

    def test_another_client_destroying_the_window_ends_the_run_as_a_close_does(self):
        # XDestroyWindow from another client, not a close asked of the window manager: a
        # run in progress is cancelled, a finished one keeps its outcome, and the program
        # still writes its result and leaves nothing behind.
        for stage, rate, code, name in (("downloading", 64 * 1024, 10, "Cancelled"),
                                        ("done", 0, 0, "Success")):
            with self.subTest(stage), self.fresh_run():
                process = self.start(rate=rate)
                wid = window_id()
                window = geometry(wid)
                if stage == "downloading":
                    wait_for(self.package_requests, what="the package download")
                    wait_for(lambda: painted(window), what="the page")
                else:
                    wait_for(lambda: action_shown(window), what="the Open button")
                tool("xdotool", "windowclose", wid)
                exit_code, outcome, err = self.finish(process)
                self.assertEqual(exit_code, code, err)
                self.assertEqual(outcome["exitName"], name)
                self.assertEqual(outcome["phase"], stage)
                self.assertNotIn("CRITICAL", err)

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

    def test_at_every_screen_scale_the_whole_page_fills_the_window_as_at_96_dpi(self):
        # A text scale is what a desktop's fractional scaling or large text sets, through
        # GDK_DPI_SCALE or the Xft.dpi resource; the monitor scale is GTK's whole-number
        # scale. Sizes are in screen pixels.
        cases = [
            ("text-1.0", {"GDK_DPI_SCALE": "1.0"}, "", 96, (440, 280)),
            ("text-1.1", {"GDK_DPI_SCALE": "1.1"}, "", 106, (485, 309)),
            ("text-1.25", {"GDK_DPI_SCALE": "1.25"}, "", 120, (550, 350)),
            ("text-1.5", {"GDK_DPI_SCALE": "1.5"}, "", 144, (660, 420)),
            ("text-2.0", {"GDK_DPI_SCALE": "2.0"}, "", 192, (880, 560)),
            ("xft-dpi-144", {}, "Xft.dpi:\t144\n", 144, (660, 420)),
            ("monitor-2", {"GDK_SCALE": "2"}, "", 192, (880, 560)),
        ]
        reference = None
        for name, env, resources, dpi, (width, height) in cases:
            with self.subTest(name), self.fresh_run(), x_resources(resources):
                scale = dpi / 96
                process = self.start(env=env, rate=512 * 1024)
                window = geometry(window_id())
                self.assertEqual(window, ((1280 - width) // 2, (800 - height) // 2, width, height))
                tool("xdotool", "mousemove", "0", "0")
                # Kept to be looked at: the bar and the byte counts inside the window.
                track = [round(v * scale) for v in TRACK]
                wait_for(lambda: pixel(window[0] + track[0], window[1] + track[1]) in ACCENT,
                         what="the download's progress")
                screenshot(f"scale-{name}-downloading", window)
                action = [round(v * scale) for v in ACTION]
                wait_for(lambda: pixel(window[0] + action[0], window[1] + action[1]) in ACCENT,
                         what="the Open button at its place")
                shot = screenshot("scale-" + name, window)
                reference = reference or shot
                self.assertLess(difference(shot, reference), 0.04)
                # Corners by the sizing rule: an ellipse of 24 below 192 dpi, 48 from there.
                self.assertEqual(pixel(window[0], window[1]), WHITE)
                self.assertEqual(pixel(window[0] + 5, window[1] + 5) == WHITE, dpi >= 192)
                # The close button's cross, found by its pixels where the page puts it.
                centre = [round(v * scale) for v in CLOSE]
                reach = round(12 * scale)
                cross = drawn_box(window, (centre[0] - reach, centre[1] - reach, 2 * reach,
                                           2 * reach))
                self.assertIsNotNone(cross, "no close button")
                found = (cross[0] + cross[2] / 2, cross[1] + cross[3] / 2)
                for axis in (0, 1):
                    self.assertAlmostEqual(found[axis], centre[axis], delta=2, msg=cross)
                    self.assertAlmostEqual(cross[2 + axis], CROSS * scale, delta=3, msg=cross)
                click(window, [round(v) for v in found])
                code, outcome, err = self.finish(process, timeout=30)
                self.assertEqual(code, 0, err)
                self.assertEqual(outcome["exitName"], "Success")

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
