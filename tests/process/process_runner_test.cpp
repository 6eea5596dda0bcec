#include "talvo/process_runner.h"

#include <gtest/gtest.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "talvo/errors.h"
#include "temp_dir.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

const fs::path kFixture = TALVO_PROCESS_FIXTURE;

// A file that cannot be opened reads as an empty string. The scan of /proc relies on this, as a
// process may end or be unreadable between listing and reading.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the fixture's "record" mode saw.
struct Recorded {
    std::vector<std::string> argv;
    std::string folder;
    std::vector<std::string> environment;

    [[nodiscard]] std::optional<std::string> Variable(std::string_view name) const {
        for (const std::string& e : environment) {
            // The added "=" keeps a longer name from matching: "A" does not find "AB=1". The
            // comparison is case-sensitive, which lets a test tell two spellings of one name
            // apart.
            if (e.starts_with(std::string(name) + "=")) {
                return e.substr(name.size() + 1);
            }
        }
        return std::nullopt;
    }
};

Recorded ReadRecord(const fs::path& path) {
    const std::string text = ReadAll(path);
    const auto split = [](std::string_view part) {
        std::vector<std::string> entries;
        // Each entry must end with NUL, and anything after the last NUL is dropped. Empty entries
        // survive: "a", NUL, NUL, "b", NUL gives "a", "" and "b", so an empty argument is not
        // lost.
        for (std::size_t at = 0, end; (end = part.find('\0', at)) != std::string_view::npos;
             at = end + 1) {
            entries.emplace_back(part.substr(at, end - at));
        }
        return entries;
    };
    // The separator is four characters long, hence the 4 in the offsets. Both must be present, and
    // no argument or folder may contain the sequence, or the sections would be cut in the wrong
    // place.
    const auto first = text.find("\n--\n");
    const auto second = text.find("\n--\n", first + 4);
    Recorded r;
    r.argv = split(std::string_view(text).substr(0, first));
    r.folder = split(std::string_view(text).substr(first + 4, second - first - 4)).at(0);
    r.environment = split(std::string_view(text).substr(second + 4));
    return r;
}

// Cleans up after a failed check without risking a reused process id otherwise.
void KillIfAlive(pid_t pid) {
    if (test::ProcessLives(pid)) {
        kill(pid, SIGKILL);
    }
}

// The living processes whose environment holds that "NAME=VALUE" entry.
std::vector<pid_t> ProcessesWith(const std::string& entry) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& dir : fs::directory_iterator("/proc", error)) {
        const std::string name = dir.path().filename().string();
        // Process folders in /proc have purely numeric names; other entries are skipped, which
        // also makes the stoi below valid.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string environment = ReadAll(dir.path() / "environ");
        // The entry must start the block or follow a NUL, and must end with one, so a value of 12
        // does not match 123. The kernel shows the environment a program was started with, so a
        // later setenv in the test process does not make that process match.
        if (environment.find(entry + '\0') == 0 ||
            environment.find('\0' + entry + '\0') != std::string::npos) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// Waits until the condition holds; false when the bound passes first. Looks again and
// again: these tests also run where the kernel gives no process descriptors to wait on.
bool Eventually(const std::function<bool()>& condition, milliseconds bound = seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// Waits until every one of the processes has ended; false when the bound passes first.
bool AllEnd(const std::vector<pid_t>& pids, milliseconds bound) {
    return Eventually([&] { return std::none_of(pids.begin(), pids.end(), test::ProcessLives); },
                      bound);
}

// A run's processes, told apart from all others by a variable of their environment.
class RunMarker {
  public:
    explicit RunMarker(std::string_view name)
        : value_(std::to_string(getpid()) + "-" + std::string(name)) {}
    [[nodiscard]] SystemProcessRunner::EnvironmentMap Map() const {
        return {{"TALVO_RUN_MARKER", value_}};
    }
    [[nodiscard]] std::vector<pid_t> Processes() const {
        return ProcessesWith("TALVO_RUN_MARKER=" + value_);
    }
    // After a failed check: a tree that keeps forking needs more than one round.
    void KillAll() const {
        Eventually([&] {
            const std::vector<pid_t> left = Processes();
            for (const pid_t pid : left) {
                kill(pid, SIGKILL);
            }
            return left.empty();
        });
    }

  private:
    std::string value_;
};

// What the fixture's "family" mode wrote: the supervisor, the installer and its child.
struct Family {
    pid_t supervisor = 0;
    pid_t installer = 0;
    pid_t child = 0;
};

Family ReadFamily(const fs::path& path) {
    std::istringstream pids(ReadAll(path));
    Family family;
    pids >> family.supervisor >> family.installer >> family.child;
    return family;
}

// A handler of this process's own for the signal while the object lives, as the setup has.
class HandledSignal {
  public:
    explicit HandledSignal(int signo) : signo_(signo) {
        struct sigaction handler = {};
        handler.sa_handler = [](int) {};
        sigaction(signo_, &handler, &previous_);
    }
    ~HandledSignal() { sigaction(signo_, &previous_, nullptr); }
    HandledSignal(const HandledSignal&) = delete;
    HandledSignal& operator=(const HandledSignal&) = delete;

  private:
    int signo_;
    struct sigaction previous_ = {};
};

// The fixture copied into a folder whose name needs quoting anywhere else.
class ProcessRunnerTest : public ::testing::Test {
  protected:
    ProcessRunnerTest() : folder_(temp_ / "work folder \"x\"") {
        fs::create_directory(folder_);
        // The mode bits are copied along, so the copy can be executed.
        fs::copy_file(kFixture, Program());
    }
    [[nodiscard]] fs::path Program() const { return folder_ / "stub"; }

    // Must be declared before folder_, which is initialised from it.
    test::TempDir temp_;
    fs::path folder_;
    SystemProcessRunner runner_;
};

TEST_F(ProcessRunnerTest, ReportsTheExitCodeOfAProcessThatEnded) {
    struct Case {
        std::vector<std::string> arguments;
        int expected;
    };
    // Death by a signal is reported as 128 plus the signal number: 9 gives 137 and 15 gives 143.
    const Case cases[] = {
        {{"exit", "0"}, 0},     {{"exit", "1"}, 1},      {{"exit", "255"}, 255},
        {{"signal", "9"}, 137}, {{"signal", "15"}, 143},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        EXPECT_EQ(runner_.RunAsync(Program(), c.arguments, seconds(60), {}),
                  ProcessOutcome::Exited(c.expected));
        EXPECT_EQ(runner_.RunAsync(Program(), c.arguments, IProcessRunner::kInfinite, {}),
                  ProcessOutcome::Exited(c.expected));
    }
}

TEST_F(ProcessRunnerTest, PassesEveryArgumentUnchangedAndRunsInTheProgramsFolder) {
    const fs::path record = temp_ / "record";
    const std::vector<std::string> arguments = {"record",
                                                record.string(),
                                                "/S",
                                                "--package-file=/tmp/a b/package.7z",
                                                "",
                                                "two  spaces",
                                                "\"quoted\"",
                                                "it's",
                                                "back\\slash\\",
                                                "\\\"",
                                                "ünïcödé ✓",
                                                "$HOME",
                                                "*",
                                                "a\nb",
                                                " "};
    ASSERT_EQ(runner_.RunAsync(Program().string(), arguments, seconds(60), {}),
              ProcessOutcome::Exited(0));
    const Recorded seen = ReadRecord(record);
    // The program sees its own path as argument 0, followed by the given list. The record path is
    // part of that list, since the fixture takes its output file from argument 2.
    std::vector<std::string> expected{Program().string()};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(seen.argv, expected);
    EXPECT_EQ(seen.folder, folder_.string());
}

TEST_F(ProcessRunnerTest, EnvironmentMapReplacesVariablesWhateverTheirCase) {
    ASSERT_EQ(setenv("TALVO_RUNNER_PROBE", "inherited", 1), 0);
    ASSERT_EQ(setenv("TALVO_RUNNER_KEPT", "kept", 1), 0);
    const fs::path record = temp_ / "record";

    SystemProcessRunner plain;
    ASSERT_EQ(plain.RunAsync(Program(), {"record", record}, seconds(60), {}),
              ProcessOutcome::Exited(0));
    EXPECT_EQ(ReadRecord(record).Variable("TALVO_RUNNER_PROBE"), "inherited");

    // The lower-case name must displace the inherited upper-case one, not stand beside it.
    // Variables the map does not mention are still inherited.
    SystemProcessRunner mapped(
        SystemProcessRunner::EnvironmentMap{{"talvo_runner_probe", "set"}, {"TALVO_ADDED", "new"}});
    // Removed so that the record read next can come only from the second run.
    fs::remove(record);
    ASSERT_EQ(mapped.RunAsync(Program(), {"record", record}, seconds(60), {}),
              ProcessOutcome::Exited(0));
    const Recorded seen = ReadRecord(record);
    EXPECT_EQ(seen.Variable("TALVO_RUNNER_PROBE"), std::nullopt);
    EXPECT_EQ(seen.Variable("talvo_runner_probe"), "set");
    EXPECT_EQ(seen.Variable("TALVO_ADDED"), "new");
    EXPECT_EQ(seen.Variable("TALVO_RUNNER_KEPT"), "kept");
    unsetenv("TALVO_RUNNER_PROBE");
    unsetenv("TALVO_RUNNER_KEPT");
}

TEST_F(ProcessRunnerTest, RefusedStartGivesTheWindowsErrorNumberOnly) {
    const fs::path noExecuteBit = folder_ / "plain";
    fs::copy_file(Program(), noExecuteBit);
    fs::permissions(noExecuteBit, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path garbage = folder_ / "garbage";
    std::ofstream(garbage) << "not a program\n";
    // Execute permission is granted so that the start fails on the file's content and not on
    // access, which would give 5 instead of 193.
    fs::permissions(garbage, fs::perms::owner_all);

    struct Case {
        fs::path file;
        int expected;
    };
    const Case cases[] = {
        {folder_ / "missing", 2},  // ERROR_FILE_NOT_FOUND
        {garbage / "stub", 3},     // ERROR_PATH_NOT_FOUND: a file where a folder should be
        {noExecuteBit, 5},         // ERROR_ACCESS_DENIED
        {folder_, 5},              // a folder is no program either
        {garbage, 193},            // ERROR_BAD_EXE_FORMAT, and no shell was asked instead
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(runner_.RunAsync(c.file, {}, seconds(60), {}),
                  ProcessOutcome::Refused(c.expected));
    }
}

TEST_F(ProcessRunnerTest, RefusesBadRequestsBeforeStartingAnything) {
    EXPECT_THROW((void)runner_.RunAsync("", {}, seconds(1), {}), InvalidOperationException);
    // One negative value and one just a millisecond past the largest accepted limit.
    for (const milliseconds limit :
         {milliseconds(-2), IProcessRunner::kMaxTimeout + milliseconds(1)}) {
        EXPECT_THROW((void)runner_.RunAsync(Program(), {"exit", "0"}, limit, {}),
                     ArgumentException);
    }
    // The explicit length keeps the NUL inside the string; built from the literal alone it would
    // be just "a". Arguments reach a program as NUL-terminated strings, so the rest could not be
    // passed on.
    EXPECT_THROW((void)runner_.RunAsync(Program(), {std::string("a\0b", 3)}, seconds(1), {}),
                 ArgumentException);
    // An entry is passed as "name=value", so "A=B=x" would be read as A with the value "B=x".
    SystemProcessRunner badName(SystemProcessRunner::EnvironmentMap{{"A=B", "x"}});
    EXPECT_THROW((void)badName.RunAsync(Program(), {"exit", "0"}, seconds(1), {}),
                 ArgumentException);
}

// The grandchild leaves its session and its parent and ignores SIGTERM: only a tree end
// that reaches reparented descendants and kills outright removes it.
TEST_F(ProcessRunnerTest, TimeLimitEndsTheWholeTree) {
    const fs::path pidFile = temp_ / "grandchild";
    // The run blocks its own thread, leaving this one free to look at the tree. The three seconds
    // must cover the fixture's start and the session check below.
    auto run = std::async(std::launch::async, [&] {
        return runner_.RunAsync(Program(), {"tree", pidFile}, seconds(3), {});
    });
    ASSERT_TRUE(test::WaitForFile(pidFile));
    const pid_t grandchild = std::stoi(ReadAll(pidFile));
    EXPECT_EQ(getsid(grandchild), grandchild);
    EXPECT_EQ(run.get(), ProcessOutcome::TimeLimitPassed());
    // Checked without a wait: once the outcome is delivered, the grandchild must already be gone.
    EXPECT_FALSE(test::ProcessLives(grandchild));
    KillIfAlive(grandchild);
}

// Like an installer that starts the application as its last step: what it leaves behind
// is not waited for and not ended.
TEST_F(ProcessRunnerTest, AnInstallerThatExitsLeavesItsDescendantsAlone) {
    const fs::path pidFile = temp_ / "grandchild";
    EXPECT_EQ(runner_.RunAsync(Program(), {"leave", pidFile}, IProcessRunner::kInfinite, {}),
              ProcessOutcome::Exited(0));
    // No wait for the file is needed, because in this mode the fixture exits only after the
    // grandchild has written it.
    const pid_t grandchild = std::stoi(ReadAll(pidFile));
    EXPECT_TRUE(test::ProcessLives(grandchild));
    KillIfAlive(grandchild);
}

TEST_F(ProcessRunnerTest, CancellationDuringTheWaitEndsTheTreeAndThrows) {
    const fs::path pidFile = temp_ / "grandchild";
    std::stop_source stop;
    auto run = std::async(std::launch::async, [&] {
        return runner_.RunAsync(Program(), {"tree", pidFile}, IProcessRunner::kInfinite,
                                stop.get_token());
    });
    ASSERT_TRUE(test::WaitForFile(pidFile));
    const pid_t grandchild = std::stoi(ReadAll(pidFile));
    // Requested only once the grandchild exists, so the cancellation meets a running tree and not
    // a start in progress. The exception crosses from the worker thread through the future's get.
    stop.request_stop();
    EXPECT_THROW((void)run.get(), OperationCanceledException);
    EXPECT_FALSE(test::ProcessLives(grandchild));
    KillIfAlive(grandchild);
}

// The setup dies without a word while its installer runs: the supervisor ends the tree by
// itself, the grandchild that left the installer's session and parent included.
TEST_F(ProcessRunnerTest, ASetupThatDiesTakesTheWholeTreeAlong) {
    const fs::path pidFile = temp_ / "grandchild";
    // Inherited by the whole run, the supervisor included, and by nothing else.
    const std::string value = std::to_string(getpid());
    ASSERT_EQ(setenv("TALVO_RUN_MARKER", value.c_str(), 1), 0);
    test::ChildProcess setup(Program(), {"run", "tree", pidFile});
    unsetenv("TALVO_RUN_MARKER");
    ASSERT_TRUE(test::WaitForFile(pidFile));
    const std::string marker = "TALVO_RUN_MARKER=" + value;
    std::vector<pid_t> run = ProcessesWith(marker);
    // The setup is killed and reaped separately below, so it is left out of the group that has to
    // end by itself.
    std::erase(run, setup.Pid());
    // The supervisor, the installer and its grandchild.
    ASSERT_EQ(run.size(), 3U);

    // SIGKILL cannot be caught, so the setup gets no chance to clean up.
    setup.Kill(SIGKILL);
    setup.Wait();
    EXPECT_TRUE(AllEnd(run, seconds(5)));
    // A second scan also finds marked processes that were not in the first list, such as one
    // started after it was taken.
    EXPECT_EQ(ProcessesWith(marker), std::vector<pid_t>{});
    for (const pid_t pid : run) {
        KillIfAlive(pid);
    }
}

// The supervisor, signalled from outside while the installer and its child (in a session
// of its own, so out of the installer's group) run. A signal sent to stop it (pkill by
// name, a service manager) makes it end the tree first, and the run reads as cancelled
// although the caller never cancelled. SIGKILL (the out-of-memory killer, a mistaken kill)
// leaves the tree without its subreaper: the runner ends it and fails the run, which must
// not read as the installer's own exit code. The setup's own handler for TERM changes
// neither.
TEST_F(ProcessRunnerTest, ASignalledSupervisorEndsTheTree) {
    const HandledSignal handled(SIGTERM);
    struct Case {
        int signo;
        bool stopRequest;
    };
    const Case cases[] = {{SIGKILL, false}, {SIGTERM, true}, {SIGHUP, true}, {SIGUSR1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signo);
        const fs::path pidFile = temp_ / ("family" + std::to_string(c.signo));
        std::vector<std::string> logged;
        SystemProcessRunner runner(std::nullopt,
                                   [&logged](std::string_view line) { logged.emplace_back(line); });
        auto run = std::async(std::launch::async, [&] {
            return runner.RunAsync(Program(), {"family", pidFile}, IProcessRunner::kInfinite, {});
        });
        ASSERT_TRUE(test::WaitForFile(pidFile));
        const auto [supervisor, installer, child] = ReadFamily(pidFile);
        kill(supervisor, c.signo);
        const bool ended = run.wait_for(seconds(20)) == std::future_status::ready;
        KillIfAlive(child);
        KillIfAlive(installer);
        ASSERT_TRUE(ended);
        if (c.stopRequest) {
            EXPECT_THROW((void)run.get(), StopRequestedException);
            EXPECT_EQ(logged, std::vector<std::string>{"installer stopped on " +
                                                       std::string("SIG") + sigabbrev_np(c.signo)});
        } else {
            EXPECT_THROW((void)run.get(), InvalidOperationException);
        }
        EXPECT_FALSE(test::ProcessLives(installer));
        EXPECT_FALSE(test::ProcessLives(child));
    }
}

// A process of this test's own that leads a session and a group of that id, as an
// unrelated program of the same user that got the id once it was free; -1 when the kernel
// would not give it (it takes CAP_SYS_ADMIN). The child makes raw system calls only: it
// was cloned from a threaded process.
pid_t StartSessionLeaderWithId(pid_t id) {
    clone_args args = {};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<std::uintptr_t>(&id);
    args.set_tid_size = 1;
    const long pid = syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0) {
        syscall(SYS_setsid);
        for (;;) {
            syscall(SYS_pause);
        }
    }
    return static_cast<pid_t>(pid);
}

// Once the supervisor has reaped the installer, the installer's group id is free and may
// be another program's. Here the supervisor is held after that reap: the installer's child
// is traced by this test, so its end stays hidden from the supervisor, which waits for it.
// The supervisor is then killed outright, and its orphaned tree must be ended without a
// signal to that id.
TEST_F(ProcessRunnerTest, AGroupIdFreedByTheInstallersEndIsNeverSignalled) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to choose a process id";
    }
    const fs::path pidFile = temp_ / "family";
    std::stop_source stop;
    auto run = std::async(std::launch::async, [&] {
        return runner_.RunAsync(Program(), {"family", pidFile}, IProcessRunner::kInfinite,
                                stop.get_token());
    });
    ASSERT_TRUE(test::WaitForFile(pidFile));
    const auto [supervisor, installer, child] = ReadFamily(pidFile);
    ASSERT_EQ(ptrace(PTRACE_SEIZE, child, nullptr, nullptr), 0) << std::strerror(errno);
    stop.request_stop();
    // Gone from /proc: reaped, not merely ended.
    EXPECT_TRUE(
        Eventually([id = installer] { return !fs::exists("/proc/" + std::to_string(id)); }));
    const pid_t unrelated = StartSessionLeaderWithId(installer);
    const int cloneError = errno;
    kill(supervisor, SIGKILL);
    const bool ended = run.wait_for(seconds(20)) == std::future_status::ready;
    const bool spared = unrelated > 0 && test::ProcessLives(unrelated);
    if (unrelated > 0) {
        kill(unrelated, SIGKILL);
        waitpid(unrelated, nullptr, 0);
    }
    KillIfAlive(child);
    waitpid(child, nullptr, __WALL);  // hands the traced child's end on to its parent
    ASSERT_TRUE(ended);
    EXPECT_THROW((void)run.get(), OperationCanceledException);
    if (unrelated < 0) {
        GTEST_SKIP() << "the kernel would not give the freed id: " << std::strerror(cloneError);
    }
    EXPECT_EQ(unrelated, installer);
    EXPECT_TRUE(spared);
}

// A descendant in a session of its own that forks and exits all the time, so that no two
// looks at the tree see it under the same id.
TEST_F(ProcessRunnerTest, ATreeThatKeepsForkingIsEndedAllTheSame) {
    struct Case {
        std::string_view name;
        milliseconds limit;
        bool cancel;
    };
    const Case cases[] = {
        {"cancel", IProcessRunner::kInfinite, true},
        {"time limit", seconds(2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunMarker marker(c.name);
        SystemProcessRunner runner(marker.Map());
        const fs::path running = temp_ / c.name;
        std::stop_source stop;
        auto run = std::async(std::launch::async, [&] {
            return runner.RunAsync(Program(), {"chain", running}, c.limit, stop.get_token());
        });
        ASSERT_TRUE(test::WaitForFile(running));
        if (c.cancel) {
            stop.request_stop();
        }
        const bool ended = run.wait_for(seconds(20)) == std::future_status::ready;
        if (!ended) {
            marker.KillAll();
        }
        ASSERT_TRUE(ended);
        if (c.cancel) {
            EXPECT_THROW((void)run.get(), OperationCanceledException);
        } else {
            EXPECT_EQ(run.get(), ProcessOutcome::TimeLimitPassed());
        }
        EXPECT_EQ(marker.Processes(), std::vector<pid_t>{});
        marker.KillAll();
    }
}

TEST_F(ProcessRunnerTest, CancelledTokenWinsOverTheTimeLimit) {
    std::stop_source cancelled;
    cancelled.request_stop();
    struct Case {
        milliseconds limit;
        std::stop_token token;
        bool cancels;
    };
    // With a limit of zero and a cancelled token both reasons to stop hold at once, and the token
    // decides. The sleeping program never ends by itself, so no exit code can get in between.
    const Case cases[] = {
        {IProcessRunner::kInfinite, cancelled.get_token(), true},
        {milliseconds(0), cancelled.get_token(), true},
        {milliseconds(0), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit.count());
        if (c.cancels) {
            EXPECT_THROW((void)runner_.RunAsync(Program(), {"sleep"}, c.limit, c.token),
                         OperationCanceledException);
        } else {
            EXPECT_EQ(runner_.RunAsync(Program(), {"sleep"}, c.limit, c.token),
                      ProcessOutcome::TimeLimitPassed());
        }
    }
}

TEST_F(ProcessRunnerTest, OpenLeavesTheProgramRunningDetachedInItsFolder) {
    runner_.Open(Program());
    const fs::path opened = folder_ / "opened.txt";
    ASSERT_TRUE(test::WaitForFile(opened));
    std::istringstream fields(ReadAll(opened));
    pid_t pid = 0;
    pid_t session = 0;
    fields >> pid >> session;
    std::string folder;
    std::getline(fields >> std::ws, folder);
    std::vector<std::string> streams(3);
    for (std::string& stream : streams) {
        std::getline(fields, stream);
    }
    EXPECT_EQ(session, pid);
    EXPECT_EQ(folder, folder_.string());
    // Not this process's streams: a pipe reading them must end when this process ends.
    EXPECT_EQ(streams, std::vector<std::string>(3, "/dev/null"));
    EXPECT_TRUE(test::ProcessLives(pid));
    // Not a child of ours, so it can never linger here as a zombie.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    kill(pid, SIGKILL);
}

TEST_F(ProcessRunnerTest, OpenThrowsTheStartError) {
    try {
        runner_.Open(folder_ / "missing");
        FAIL() << "no error";
    } catch (const SystemErrorException& e) {
        // The same number that RunAsync hands back as a refused outcome for a missing file; here
        // it arrives as an exception.
        EXPECT_EQ(e.Code(), 2);
    }
    EXPECT_THROW(runner_.Open(""), InvalidOperationException);
}

TEST(ProcessOutcome, TextFormListsEveryField) {
    // An exit code of -1 is printed as a real value, while an absent number leaves nothing after
    // the equals sign.
    EXPECT_EQ(ProcessOutcome::Exited(-1).ToString(),
              "ProcessOutcome { ExitCode = -1, StartError = , TimedOut = False }");
    EXPECT_EQ(ProcessOutcome::Refused(193).ToString(),
              "ProcessOutcome { ExitCode = , StartError = 193, TimedOut = False }");
    EXPECT_EQ(ProcessOutcome::TimeLimitPassed().ToString(),
              "ProcessOutcome { ExitCode = , StartError = , TimedOut = True }");
}

}  // namespace
}  // namespace talvo
