/*
 * Starts a program with its standard input and output on pipes, reads its output line by line
 * within a time bound, and signals and reaps it. The constructor sets up the pipes and the process
 * id that the other methods use, and reaped_ records when that id may no longer be signalled. Two
 * free functions wait for a file by inotify and look up a process state in /proc.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace talvo::test {

namespace {

// Never negative, because poll takes a negative timeout as no limit at all. A deadline already
// passed gives 0, which makes poll check once and return.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's ends out of this child and others started later. A stray
    // copy of the write end of in would keep CloseInput from being seen as end of input. The dup2
    // copies on 0 and 1 do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. Holding out[1] open would keep ReadLine from seeing the
    // end of output.
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (error != 0) {
        // The destructor does not run when a constructor throws, so the remaining ends are closed
        // here.
        close(input_);
        close(output_);
        throw std::runtime_error("cannot start " + program.string());
    }
}

ChildProcess::~ChildProcess() {
    if (!reaped_) {
        Kill(SIGKILL);
        Wait();
    }
    CloseInput();
    if (output_ >= 0) {
        close(output_);
    }
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // One read may bring several lines. With "a\nb\n" buffered, this call returns "a" and the
        // next returns "b" without touching the pipe.
        if (const auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        pollfd fd{output_, POLLIN, 0};
        const int ready = poll(&fd, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        char chunk[256];
        const ssize_t n = read(output_, chunk, sizeof chunk);
        // At the end of output, text without a closing newline stays in buffered_ and is not
        // returned.
        if (n <= 0) {
            return std::nullopt;
        }
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

void ChildProcess::CloseInput() {
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
}

void ChildProcess::Kill(int signo) {
    // Once reaped, the id may belong to another process, so no signal is sent.
    if (!reaped_) {
        kill(pid_, signo);
    }
}

int ChildProcess::Wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
}

bool WaitForFile(const std::filesystem::path& path, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) {
        throw std::runtime_error("inotify_init1 failed");
    }
    // The watch on the parent folder comes before the first existence check. A file created
    // between the two then leaves an event, and poll wakes up.
    inotify_add_watch(fd, path.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    bool found = false;
    for (;;) {
        if (std::filesystem::exists(path)) {
            found = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, RemainingMs(deadline));
        if (ready == 0) {
            break;
        }
        char events[4096];
        // Empties the queue so that poll does not wake again for old events; the descriptor is
        // non-blocking, so the loop ends when nothing is left. The events are not examined, as the
        // existence check decides.
        while (read(fd, events, sizeof events) > 0) {
        }
    }
    close(fd);
    return found;
}

bool ProcessLives(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // The line looks like "12 (name) S ...", and the name may itself contain ')' or spaces, so the
    // last ')' is the one that ends it. The state letter follows two characters later.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace talvo::test
