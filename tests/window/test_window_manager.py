"""The real program in its window under a window manager (openbox) on a private X server:
what only a window manager does to a window, its frame, placement, focus and moves."""
import os
import shutil
import subprocess
import tempfile
import unittest

import test_window_program as program
from harness import wait_for
from test_window_program import CLOSE, click, geometry, painted, tool, window_id

# A point of the page's background, away from its buttons, relative to the window.
BACKGROUND = (100, 120)
# How far the pointer goes after a press, in screen pixels.
TRAVEL = (150, 80)
STEPS = 10

manager = None
manager_home = None


def setUpModule():
    global manager, manager_home
    program.setUpModule()
    manager_home = tempfile.mkdtemp(prefix="talvo-wm-")
    manager = subprocess.Popen(["openbox"], env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                                 "HOME": manager_home,
                                                 "DISPLAY": program.display},
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A window manager announces itself on the root window once it manages windows.
    wait_for(lambda: "window id" in tool("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout,
             what="the window manager")


def tearDownModule():
    manager.terminate()
    manager.wait(10)
    shutil.rmtree(manager_home, ignore_errors=True)
    program.tearDownModule()


def glide(start):
    """Moves the pointer from start by TRAVEL in steps, as a hand does."""
    for step in range(1, STEPS + 1):
        tool("xdotool", "mousemove", str(start[0] + TRAVEL[0] * step // STEPS),
             str(start[1] + TRAVEL[1] * step // STEPS))


def place(wid):
    return geometry(wid)[:2]


def quick_click(wid, window):
    start = (window[0] + BACKGROUND[0], window[1] + BACKGROUND[1])
    tool("xdotool", "mousemove", *map(str, start), "click", "1")
    glide(start)
    return 0, 0


def held_drag(wid, window):
    start = (window[0] + BACKGROUND[0], window[1] + BACKGROUND[1])
    tool("xdotool", "mousemove", *map(str, start), "mousedown", "1")
    glide(start)
    moved = (window[0] + TRAVEL[0], window[1] + TRAVEL[1])

    def arrived():
        # The window manager moves the window on pointer motion only; a nudge that ends
        # where the pointer is gives it one, should the move have begun after the glide.
        tool("xdotool", "mousemove_relative", "1", "0", "mousemove_relative", "--", "-1", "0")
        return place(wid) == moved

    try:
        wait_for(arrived, timeout=10, what="the window to follow the pointer")
    finally:
        tool("xdotool", "mouseup", "1")
    return TRAVEL


def escape(window):
    tool("xdotool", "key", "Escape")


def close_button(window):
    click(window, CLOSE)


class WindowManagerTest(program.ProgramRun):
    def test_a_download_ends_with_cancelled_by_each_way_the_user_has(self):
        # Every row cancels a download: a gesture on the page first, then Escape or the
        # close button. Escape before any click shows the page has the focus from the start.
        cases = [
            ("escape at once", None, escape),
            ("close button", None, close_button),
            ("quick click, then escape", quick_click, escape),
            ("held drag, then close button", held_drag, close_button),
        ]
        for name, gesture, ending in cases:
            with self.subTest(name), self.fresh_run():
                process = self.start(rate=64 * 1024)
                wid = window_id()
                window = geometry(wid)
                self.assertEqual(window, ((1280 - 440) // 2, (800 - 280) // 2, 440, 280))
                extents = tool("xprop", "-id", wid, "_NET_FRAME_EXTENTS").stdout
                self.assertEqual(extents.split("=")[-1].strip(), "0, 0, 0, 0", extents)
                wait_for(self.package_requests, what="the package download")
                wait_for(lambda: painted(window), what="the page")
                moved = gesture(wid, window) if gesture else (0, 0)
                self.assertEqual(place(wid), (window[0] + moved[0], window[1] + moved[1]))
                ending(geometry(wid))
                code, outcome, err = self.finish(process, timeout=30)
                self.assertEqual(code, 10, err)
                self.assertEqual(outcome["exitName"], "Cancelled")
                self.assertEqual(outcome["phase"], "downloading")


if __name__ == "__main__":
    unittest.main()
