"""Two users on one machine: the real program as an ordinary user while another user has
taken every name it uses, in /tmp, in a shared TMPDIR and in the runtime folder.

Runs in a mount namespace of its own with a fresh tmpfs on /tmp, so nothing is planted in
the machine's real /tmp. Needs root (to switch users and to mount). With
TALVO_ISOLATION_WINDOW=1 each run shows its window on a private X server instead of running
without a display.
"""
import collections
import ctypes
import glob
import json
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import unittest

from harness import BIN, LOCAL, TOOLS, Release, processes_with, wait_for

USER = 4101   # the one who runs the setup
OTHER = 4102  # the one who got there first
APP_LOCK = "TalvoSetup.com.lumetta.desktop"
PRIVATE = f"/tmp/talvo-{USER}"  # the private temporary folder of USER
CRASH = "Something unexpected went wrong. Try again, and contact support if it keeps happening."
WINDOW = os.environ.get("TALVO_ISOLATION_WINDOW") == "1"
THREAD_SANITIZER = "TSAN_OPTIONS" in os.environ  # set for a ThreadSanitizer build's tests
ROOT_HELPER = "talvo-root-helper"
# The page's close button, relative to the window at 96 dpi.
CLOSE = (417, 21)

display = None
xserver = None
kept = set()
program = LOCAL


def private_tmp(needed):
    """Moves this process into a mount namespace of its own with an empty /tmp, through
    which the folders of needed paths that lie in the real /tmp (a checkout there, say)
    are bound back, so that the tools and the build stay reachable."""
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newns, ms_bind, ms_rec, ms_private = 0x20000, 0x1000, 0x4000, 0x40000
    ms_strictatime = 0x1000000
    if libc.unshare(clone_newns) != 0:
        raise OSError(ctypes.get_errno(), "unshare")
    if libc.mount(b"none", b"/", None, ms_rec | ms_private, None) != 0:
        raise OSError(ctypes.get_errno(), "mount --make-rprivate /")
    tops = {p.split("/")[2] for p in map(os.path.realpath, needed) if p.startswith("/tmp/")}
    held = {top: os.open(f"/tmp/{top}", os.O_PATH) for top in tops}
    # strictatime: a read of anything planted shows in its access time.
    if libc.mount(b"tmpfs", b"/tmp", b"tmpfs", ms_strictatime, b"mode=1777") != 0:
        raise OSError(ctypes.get_errno(), "mount tmpfs /tmp")
    for top, fd in held.items():
        os.mkdir(f"/tmp/{top}", 0o700)
        source = f"/proc/self/fd/{fd}".encode()
        if libc.mount(source, f"/tmp/{top}".encode(), None, ms_bind | ms_rec, None) != 0:
            raise OSError(ctypes.get_errno(), f"mount --bind /tmp/{top}")
        os.close(fd)
    tempfile.tempdir = None


def user_copy_of_program():
    """The program and its window module where the setup's user may run them: the build's
    own folder may lie below one that only root can enter."""
    folder = tempfile.mkdtemp(prefix="talvo-iso-bin-", dir="/tmp")
    os.chmod(folder, 0o755)
    for name in (os.path.basename(LOCAL), "libtalvo_gui.so", ROOT_HELPER):
        if os.path.exists(os.path.join(BIN, name)):
            shutil.copy2(os.path.join(BIN, name), folder)
    return os.path.join(folder, os.path.basename(LOCAL))


def setUpModule():
    global display, xserver, kept, program
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root to switch users and to mount a private /tmp")
    private_tmp([BIN, TOOLS, os.path.dirname(os.path.abspath(__file__)), os.getcwd()])
    program = user_copy_of_program()
    if WINDOW:
        read, write = os.pipe()
        # Clients reach the server through its abstract socket, whose name is unique on the
        # machine: -displayfd passes over a number another server holds outside /tmp here.
        xserver = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp",
                                    "-screen", "0", "1280x800x24"],
                                   pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            display = ":" + f.readline().strip()
    kept = set(os.listdir("/tmp"))


def tearDownModule():
    if xserver:
        xserver.terminate()
        xserver.wait(10)


class Plant:
    """What the other user put down, and a record of it to compare with afterwards."""

    def __init__(self):
        self.paths = []
        self.holders = []
        self.absent_paths = []

    def absent(self, path):
        """A name that must still be free after the run."""
        self.absent_paths.append(path)

    def dir(self, path, mode=0o777, owner=OTHER):
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        os.chown(path, owner, owner)
        if owner == OTHER:
            self.paths.append(path)
        return path

    def file(self, path, text="theirs\n", mode=0o666):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, mode)
        os.chown(path, OTHER, OTHER)
        self.paths.append(path)
        return path

    def link(self, path, target):
        os.symlink(target, path)
        os.lchown(path, OTHER, OTHER)
        self.paths.append(path)

    def held_lock(self, path):
        """A lock file of the other user's, held by a process of theirs."""
        script = ("import fcntl, sys\n"
                  "f = open(sys.argv[1], 'a')\n"
                  "fcntl.flock(f, fcntl.LOCK_EX)\n"
                  "print('held', flush=True)\n"
                  "sys.stdin.read()\n")
        holder = subprocess.Popen(as_user(OTHER, ["python3", "-c", script, path]),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert holder.stdout.readline().strip() == "held"
        self.holders.append(holder)
        self.paths.append(path)

    def taken_tmp(self):
        """Every name in /tmp that a setup of USER has used, as OTHER's."""
        own = self.dir(f"/tmp/talvo-{USER}")
        self.file(self.dir(f"{own}/TalvoSetup") + "/setup.log")
        shared = self.dir("/tmp/TalvoSetup")
        self.file(f"{shared}/setup.log")
        self.dir(f"{shared}/WebView2-1")
        old_lock = self.dir(f"/tmp/talvo-runtime-{USER}")
        self.held_lock(f"{old_lock}/{APP_LOCK}")

    def snapshot(self):
        # lstat only: listing a folder would touch its access time.
        shot = {}
        for path in self.paths:
            info = os.lstat(path)
            # Reading a link's target is itself an access; a link's own time is left out.
            # ThreadSanitizer's runtime makes and removes a file of its own in TMPDIR as the
            # program starts; under it, what a folder holds is compared by its listing only.
            link = stat.S_ISLNK(info.st_mode)
            folder = stat.S_ISDIR(info.st_mode)
            shot[path] = (info.st_mode, info.st_uid, info.st_size,
                          None if folder and THREAD_SANITIZER else info.st_mtime_ns,
                          None if link else info.st_atime_ns, os.readlink(path) if link else None)
        return shot

    def listing(self):
        return {p: sorted(os.listdir(p)) for p in self.paths
                if stat.S_ISDIR(os.lstat(p).st_mode)}

    def release(self):
        for holder in self.holders:
            holder.stdin.close()
            holder.wait(10)
            holder.stdout.close()


def as_user(uid, args):
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--", *args]


def cache_log(root):
    return f"{root}/home/.cache/talvo-tmp/TalvoSetup/setup.log"


def tmp_log(root):
    return f"{PRIVATE}/TalvoSetup/setup.log"


def own_tmp_log(root):
    return f"{root}/tmp/TalvoSetup/setup.log"


def own_runtime(p, root):
    return {"XDG_RUNTIME_DIR": f"{root}/run"}


# Each case: what the other user planted, the setup user's environment (None removes a
# variable), the exit code, where the log must be, the log's line on a TMPDIR passed over
# (none: no such line), and where the work folder must be (none: anywhere).
Case = collections.namedtuple("Case", "name plant changes code log_at note work_in",
                              defaults=(None, None))


def private(root):
    return PRIVATE


def passed_over(tmpdir, why):
    return f'TMPDIR "{tmpdir}" passed over: {why}'


OPEN = "is writable by group or others and not sticky"
UNRESOLVED = "it cannot be resolved (No such file or directory)"

CASES = [Case(*case) for case in [
    ("nothing planted, no TMPDIR, no runtime folder",
     lambda p, root: None,
     lambda p, root: {"TMPDIR": None, "XDG_RUNTIME_DIR": None}, 0, tmp_log),
    ("every name in /tmp taken, no TMPDIR, no runtime folder",
     lambda p, root: p.taken_tmp(),
     lambda p, root: {"TMPDIR": None, "XDG_RUNTIME_DIR": None}, 0, cache_log),
    ("the private name in /tmp is a link to another user's folder",
     lambda p, root: p.link(f"/tmp/talvo-{USER}", p.dir("/tmp/theirs")),
     lambda p, root: {"TMPDIR": None, "XDG_RUNTIME_DIR": None}, 0, cache_log),
    ("shared TMPDIR with another user's TalvoSetup",
     lambda p, root: (p.dir("/tmp/shared", 0o1777, owner=0),
                      p.file(p.dir("/tmp/shared/TalvoSetup") + "/setup.log"),
                      p.dir("/tmp/shared/TalvoSetup/WebView2-2")),
     lambda p, root: {"TMPDIR": "/tmp/shared", **own_runtime(p, root)}, 0, tmp_log),
    ("shared TMPDIR and every name in /tmp taken",
     lambda p, root: (p.dir("/tmp/shared", 0o1777, owner=0),
                      p.file(p.dir("/tmp/shared/TalvoSetup") + "/setup.log"), p.taken_tmp()),
     lambda p, root: {"TMPDIR": "/tmp/shared", "XDG_RUNTIME_DIR": None}, 0, cache_log),
    ("runtime folder owned by another user",
     lambda p, root: p.dir("/tmp/run-theirs", 0o700),
     lambda p, root: {"TMPDIR": None, "XDG_RUNTIME_DIR": "/tmp/run-theirs"}, 0, tmp_log),
    ("world-writable runtime folder with the lock held by another user",
     lambda p, root: p.held_lock(p.dir("/tmp/run-shared") + "/" + APP_LOCK),
     lambda p, root: {"TMPDIR": None, "XDG_RUNTIME_DIR": "/tmp/run-shared"}, 0, tmp_log),
    ("runtime folder that names a file",
     lambda p, root: p.file("/tmp/run-file"),
     lambda p, root: {"TMPDIR": None, "XDG_RUNTIME_DIR": "/tmp/run-file"}, 0, tmp_log),
    ("relative TMPDIR",
     lambda p, root: p.taken_tmp(),
     lambda p, root: {"TMPDIR": "tmp", "XDG_RUNTIME_DIR": "run"}, 0, own_tmp_log),
    # Nowhere left for the lock: /tmp's name is taken and the cache folder is a file.
    ("no folder for the lock",
     lambda p, root: p.taken_tmp(),
     lambda p, root: {"TMPDIR": f"{root}/tmp", "XDG_RUNTIME_DIR": None,
                      "XDG_CACHE_HOME": f"{root}/cache-file"}, 70, own_tmp_log),
    # TMPDIR is used only where nobody else can rename or replace what is made in it.
    ("TMPDIR is another user's 0777 folder",
     lambda p, root: p.dir("/tmp/open"),
     lambda p, root: {"TMPDIR": "/tmp/open", "XDG_RUNTIME_DIR": None}, 0, tmp_log,
     passed_over("/tmp/open", f"/tmp/open is owned by another user (uid {OTHER})"), private),
    ("TMPDIR is root's 0777 folder",
     lambda p, root: p.dir("/tmp/open", owner=0),
     lambda p, root: {"TMPDIR": "/tmp/open", "XDG_RUNTIME_DIR": None}, 0, tmp_log,
     passed_over("/tmp/open", f"/tmp/open {OPEN}"), private),
    ("TMPDIR is the user's own folder in root's 0777 folder",
     lambda p, root: p.dir(p.dir("/tmp/scratch", owner=0) + "/own", 0o700, owner=USER),
     lambda p, root: {"TMPDIR": "/tmp/scratch/own", "XDG_RUNTIME_DIR": None}, 0, tmp_log,
     passed_over("/tmp/scratch/own", f"/tmp/scratch {OPEN}"), private),
    ("TMPDIR is the user's own folder in a sticky 1777 folder",
     lambda p, root: p.dir(p.dir("/tmp/sticky", 0o1777, owner=0) + "/own", 0o700, owner=USER),
     lambda p, root: {"TMPDIR": "/tmp/sticky/own", "XDG_RUNTIME_DIR": None}, 0,
     lambda root: "/tmp/sticky/own/TalvoSetup/setup.log", None, lambda root: "/tmp/sticky/own"),
    ("TMPDIR does not exist",
     lambda p, root: p.absent("/tmp/missing"),
     lambda p, root: {"TMPDIR": "/tmp/missing/tmp", "XDG_RUNTIME_DIR": None}, 0, tmp_log,
     passed_over("/tmp/missing/tmp", UNRESOLVED), private),
    ("TMPDIR is a literal ~/x",
     lambda p, root: p.absent(f"{root}/~"),
     lambda p, root: {"TMPDIR": "~/x", "XDG_RUNTIME_DIR": None}, 0, tmp_log,
     passed_over("~/x", UNRESOLVED), private),
    ("TMPDIR is another user's link to the user's own folder",
     lambda p, root: p.link("/tmp/link", f"{root}/tmp"),
     lambda p, root: {"TMPDIR": "/tmp/link", "XDG_RUNTIME_DIR": None}, 0, own_tmp_log,
     None, lambda root: f"{root}/tmp"),
]]


class IsolationTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="talvo-iso-", dir="/tmp")
        os.chmod(self.root, 0o755)
        for name in ("home", "tmp", "run", "appdata", "out"):
            os.makedirs(f"{self.root}/{name}", mode=0o700)
            os.chown(f"{self.root}/{name}", USER, USER)
        with open(f"{self.root}/cache-file", "w", encoding="utf-8") as f:
            f.write("not a folder\n")
        self.release = Release(f"{self.root}/release")
        self.plant = Plant()

    def tearDown(self):
        self.plant.release()
        self.release.stop()
        # This /tmp is the namespace's own: everything in it but the X server's goes.
        for name in set(os.listdir("/tmp")) - kept:
            path = f"/tmp/{name}"
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)

    def environment(self, changes):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": f"{self.root}/home",
               "TMPDIR": f"{self.root}/tmp", "XDG_RUNTIME_DIR": f"{self.root}/run",
               "LOCALAPPDATA": f"{self.root}/appdata", "LANG": "C.UTF-8",
               "TALVO_STUB_RECORD": f"{self.root}/out/stub.txt"}
        if WINDOW:
            env.update({"DISPLAY": display, "NO_AT_BRIDGE": "1"})
        for name, value in changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def start(self, env, *extra, umask=-1):
        args = ["--base-url", self.release.url, "--allow-unsigned",
                "--result-file", f"{self.root}/out/result.json", *extra]
        return subprocess.Popen(as_user(USER, [program, *args]), env=env, cwd=self.root,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                umask=umask)

    def run_setup(self, env, code):
        # A failure before any run shows a box; with a display that would wait for a user.
        if not WINDOW or code != 0:
            process = self.start(env, *(["--headless"] if WINDOW else []))
            _, err = process.communicate(timeout=120)
            return process.returncode, err
        process = self.start(env)
        try:
            wait_for(lambda: os.path.isfile(
                f"{self.root}/appdata/Programs/Talvo/TalvoDesktop.exe"), timeout=60,
                what="the installed application")
            wait_for(lambda: self.close_window(process), timeout=60, what="the window to close")
        finally:
            if process.poll() is None:
                process.kill()
            _, err = process.communicate(timeout=30)
        return process.returncode, err

    @staticmethod
    def close_window(process):
        """Clicks the page's close button; True once the program has ended."""
        def tool(*args):
            return subprocess.run(list(args), env={**os.environ, "DISPLAY": display},
                                  capture_output=True, text=True, timeout=20).stdout
        found = tool("xdotool", "search", "--onlyvisible", "--name", "^Talvo Setup$").split()
        if found:
            shown = dict(line.split("=", 1)
                         for line in tool("xdotool", "getwindowgeometry", "--shell",
                                          found[0]).split())
            x, y = int(shown["X"]) + CLOSE[0], int(shown["Y"]) + CLOSE[1]
            tool("xdotool", "mousemove", str(x), str(y), "click", "1")
        try:
            process.wait(1)
            return True
        except subprocess.TimeoutExpired:
            return False

    def log_lines(self, path):
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [line.rstrip("\n")[21:] for line in f]

    def test_another_user_can_neither_block_nor_break_a_setup(self):
        self.release.start()
        for case in CASES:
            with self.subTest(case.name):
                try:
                    self.check_case(case)
                finally:
                    self.tearDown()
                    self.setUp()
                    self.release.start()

    def check_case(self, case):
        code = case.code
        case.plant(self.plant, self.root)
        listing = self.plant.listing()
        before = self.plant.snapshot()  # after the listing, which touches the folders' times

        env = self.environment(case.changes(self.plant, self.root))
        exit_code, err = self.run_setup(env, code)

        self.assertEqual(exit_code, code, err)
        with open(f"{self.root}/out/result.json", encoding="utf-8") as f:
            outcome = json.load(f)
        log_path = case.log_at(self.root)
        log = self.log_lines(log_path)
        self.assertEqual(os.stat(os.path.dirname(log_path)).st_uid, USER)
        notes = [line for line in log if line.startswith('TMPDIR "')]
        self.assertEqual(notes, [case.note] if case.note else [], log)
        for path in self.plant.absent_paths:
            self.assertFalse(os.path.lexists(path), path)
        if code == 0:
            self.assertEqual(outcome["exitName"], "Success")
            self.assertIn("release 1.0.0 on channel stable", log)
            self.assertTrue(os.path.isfile(f"{self.root}/appdata/Programs/Talvo/TalvoDesktop.exe"))
            with open(f"{self.root}/out/stub.txt", encoding="utf-8") as f:
                stub = dict(line.rstrip("\n").split("=", 1) for line in f)
            self.assertTrue(stub["cwd"].startswith("/"), stub)
            self.assertEqual(stub["arg2"], "--package-file=" + stub["cwd"] + "/package.7z")
            if case.work_in:
                self.assertEqual(os.path.dirname(stub["cwd"]), case.work_in(self.root), stub)
            # A TMPDIR reaches the installer as the folder the setup uses itself: never one
            # passed over, nor a link or a relative name that could come to mean another.
            self.assertEqual(stub["tmpdir"],
                             "set:" + os.path.dirname(stub["cwd"]) if "TMPDIR" in env else "",
                             stub)
            if WINDOW:
                self.assertTrue(any(line.startswith("WebView2 runtime 2.") for line in log), log)
                self.assertFalse(any("WebView2 failed" in line for line in log), log)
                self.assertEqual([n for n in os.listdir(os.path.dirname(log_path))
                                  if n.startswith("WebView2-")], [])
                # The web process's sandbox records, wherever the runtime folder ended up.
                runtimes = (f"{self.root}/run", f"/tmp/talvo-{USER}",
                            f"{self.root}/home/.cache/talvo-tmp")
                self.assertEqual([p for r in runtimes for p in glob.glob(f"{r}/.flatpak/*")], [])
        else:
            self.assertEqual(outcome["exitName"], "Internal")
            self.assertEqual(outcome["message"], CRASH)
            self.assertTrue(any(line.startswith("setup crashed: ") for line in log), log)
            if not WINDOW:
                self.assertIn(CRASH, err)  # the error box, on standard error without a display
        # Nothing of the other user's was read, written, added to or removed.
        self.assertEqual(self.plant.snapshot(), before)
        self.assertEqual(self.plant.listing(), listing)

    def test_only_a_second_setup_of_the_same_user_is_already_running(self):
        self.release.rate = 512 * 1024
        self.release.start()
        self.plant.taken_tmp()
        env = self.environment({"TMPDIR": None, "XDG_RUNTIME_DIR": None})
        first = self.start(env, "--headless")
        wait_for(lambda: "status Downloading 0%" in self.log_lines(cache_log(self.root)),
                 what="the first setup's download")
        second = self.start(env, "--headless")
        _, err = second.communicate(timeout=60)
        self.assertEqual(second.returncode, 11, err)
        self.assertIn("another setup is already running", self.log_lines(cache_log(self.root)))
        first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0)

    def test_a_narrow_umask_leaves_nothing_a_later_run_cannot_use(self):
        self.release.rate = 512 * 1024  # time to look at the work folder while it downloads
        self.release.start()
        # The demo stub makes its folders under the umask it inherits, as it should; only
        # the setup's own are the subject here.
        os.makedirs(f"{self.root}/appdata/Programs/Talvo")
        for folder in ("Programs", "Programs/Talvo"):
            os.chown(f"{self.root}/appdata/{folder}", USER, USER)
        # As runs under this umask left them before the setup set its own modes: a folder
        # the user can no longer make anything in, and a lock the user can no longer open.
        os.mkdir(PRIVATE)
        os.chmod(PRIVATE, 0o500)
        os.chown(PRIVATE, USER, USER)
        lock = f"{self.root}/run/{APP_LOCK}"
        with open(lock, "w", encoding="utf-8"):
            pass
        os.chmod(lock, 0o400)
        os.chown(lock, USER, USER)
        env = self.environment({"TMPDIR": None})
        log_path = tmp_log(self.root)

        def mode(path):
            return stat.S_IMODE(os.lstat(path).st_mode)

        def packages():
            return glob.glob(f"{PRIVATE}/TalvoSetup-*/package.7z")

        first = self.start(env, "--headless", umask=0o277)
        wait_for(lambda: packages() or first.poll() is not None, timeout=60,
                 what="the package's download")
        package = packages()
        if not package:
            self.fail(f"the first run ended with {first.returncode} before its download")
        self.assertEqual(mode(os.path.dirname(package[0])), 0o700)
        self.assertEqual(mode(package[0]), 0o600)
        _, err = first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0, err)
        made = {PRIVATE: 0o700, f"{PRIVATE}/TalvoSetup": 0o700, log_path: 0o600, lock: 0o600}
        self.assertEqual({path: mode(path) for path in made}, made)
        # The result file is the caller's: its mode is left to the umask.
        self.assertEqual(mode(f"{self.root}/out/result.json"), 0o400)
        os.unlink(f"{self.root}/out/result.json")

        second = self.start(env, "--headless", umask=0o022)
        _, err = second.communicate(timeout=120)
        self.assertEqual(second.returncode, 0, err)
        self.assertEqual(self.log_lines(log_path).count("release 1.0.0 on channel stable"), 2)
        self.assertEqual(glob.glob(f"{PRIVATE}/TalvoSetup-*"), [])


    def test_a_process_the_user_may_not_end_does_not_hold_the_run(self):
        # The installer starts a set-user-ID helper that makes itself root in a session of
        # its own. Cancelling ends every process of the user's own and leaves the helper
        # running, named in the log, instead of waiting for it without end.
        self.release.start()
        helper = os.path.join(os.path.dirname(program), ROOT_HELPER)
        os.chown(helper, 0, 0)
        os.chmod(helper, 0o4755)
        helper_pid_file = f"{self.root}/out/helper.pid"
        started = f"{self.root}/out/started"
        marker = "TALVO_RUN_MARKER=" + self.root
        # Without the setup's streams: a helper that kept them would keep this test's
        # reading of them open.
        spawn = f"{helper} {helper_pid_file} 600 </dev/null >/dev/null 2>&1"
        env = self.environment({"TMPDIR": None, "TALVO_STUB_STARTED": started,
                                "TALVO_STUB_SLEEP": "600", "TALVO_STUB_SPAWN": spawn,
                                "TALVO_RUN_MARKER": self.root})
        process = self.start(env, "--headless")
        try:
            wait_for(lambda: os.path.exists(started) and os.path.exists(helper_pid_file),
                     what="the installer and its helper")
            with open(helper_pid_file, encoding="utf-8") as f:
                helper_pid = int(f.read())
            # The supervisor, the stub and its sleep, besides the setup and the helper.
            self.assertGreaterEqual(len(set(processes_with(marker)) - {process.pid, helper_pid}),
                                    3)
            process.send_signal(signal.SIGTERM)
            _, err = process.communicate(timeout=20)
            self.assertEqual(process.returncode, 10, err)
            with open(f"{self.root}/out/result.json", encoding="utf-8") as f:
                self.assertEqual(json.load(f)["exitName"], "Cancelled")
            self.assertEqual(processes_with(marker), [helper_pid])
            self.assertEqual(os.stat(f"/proc/{helper_pid}").st_uid, 0)
            self.assertEqual(
                [line for line in self.log_lines(tmp_log(self.root))
                 if line.startswith("cannot end process")],
                [f"cannot end process {helper_pid} of root (uid 0): not permitted, left running"])
            self.assertEqual(glob.glob(f"{PRIVATE}/TalvoSetup-*"), [])
        finally:
            # The setup first, then what it left, which may hold its output open.
            if process.poll() is None:
                process.kill()
            for pid in processes_with(marker):
                os.kill(pid, signal.SIGKILL)
            process.communicate(timeout=10)


if __name__ == "__main__":
    unittest.main()
