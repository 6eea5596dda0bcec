/*
 * Runs a private Xvfb and uses command-line tools to find windows, read pixels and take
 * screenshots. Start has to come first: it puts the display into the environment, which every
 * spawned command inherits. The helpers go through RunCommand, which collects a command's output
 * from a pipe and reaps the process. The server's process id and display name are kept for the
 * whole program.
 */
#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace talvo::test {
namespace {

// Positive only while a server is held; Stop checks this, as kill with -1 would signal every
// process it may reach.
pid_t g_server = -1;
std::string g_display;

// Starts argv (searched on PATH) with standard output on stdoutFd (or inherited) and
// standard error discarded; other inherited descriptors stay open in the child.
pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd) {
    // The pointers borrow from argv, which outlives the spawn call; the list has to end with a
    // null pointer.
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate does not inherit close-on-exec, so the child keeps its standard output while
    // the original pipe ends close.
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return pid;
}

// Reads everything until end of file (then true), or until the deadline.
bool ReadAll(int fd, std::chrono::steady_clock::time_point deadline, std::string& text) {
    char buffer[4096];
    for (;;) {
        // Worked out afresh each round, so a command that keeps writing cannot stretch the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // Zero is end of file and counts as complete; a negative result is a read error and gives
        // false.
        if (got <= 0) {
            return got == 0;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

void XSession::Start(const std::vector<std::string>& extraArguments) {
    int pipeFds[2];
    // No close-on-exec here: Xvfb inherits the write end and is told its number through
    // -displayfd.
    if (pipe2(pipeFds, 0) != 0) {
        throw std::runtime_error("pipe");
    }
    std::vector<std::string> argv = {"Xvfb",     "-displayfd", std::to_string(pipeFds[1]),
                                     "-noreset", "-nolisten",  "tcp",
                                     "-screen",  "0",          "1280x800x24",
                                     "-wr"};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    g_server = Spawn(argv, -1);
    // With this copy closed, the read below sees end of file if Xvfb exits early, instead of
    // waiting for the deadline.
    close(pipeFds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Xvfb writes its display number and a line break once it accepts clients, and
    // keeps the pipe open.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{.fd = pipeFds[0], .events = POLLIN, .revents = 0};
        char buffer[32];
        // Waits one second at most, so that the loop looks at the deadline again.
        if (poll(&entry, 1, 1000) > 0) {
            const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            number.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(pipeFds[0]);
    if (number.empty()) {
        throw std::runtime_error("Xvfb did not start");
    }
    // Drops the line break: "5\n" becomes ":5".
    g_display = std::string(":").append(number, 0, number.find('\n'));
    setenv("DISPLAY", g_display.c_str(), 1);
    // Keeps toolkits that prefer Wayland on the private X display.
    unsetenv("WAYLAND_DISPLAY");
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus here; spares its warnings
}

// Waiting after the signal reaps the server, and the reset makes a second call do nothing.
void XSession::Stop() {
    if (g_server > 0) {
        kill(g_server, SIGTERM);
        waitpid(g_server, nullptr, 0);
        g_server = -1;
    }
}

const std::string& XSession::Display() {
    return g_display;
}

CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::seconds limit) {
    int out[2];
    // Close-on-exec keeps these ends out of commands started meanwhile on other threads; a stray
    // write end there would hold back end of file.
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t pid = Spawn(argv, out[1]);
    // The read reaches end of file only when every write end is closed, this one included.
    close(out[1]);
    CommandResult result;
    const bool ended = ReadAll(out[0], std::chrono::steady_clock::now() + limit, result.Output);
    close(out[0]);
    if (!ended) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Past the limit, Status stays -1 and Output holds what arrived until then.
    if (!ended) {
        return result;
    }
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The outer limit is two seconds longer, so timeout normally ends first: with 20 seconds,
// RunCommand allows 22. A run cut off by timeout exits with a nonzero status and gives nullopt.
std::optional<std::string> WaitForWindow(const std::string& title, std::chrono::seconds limit) {
    const std::string seconds = std::to_string(limit.count());
    // xdotool's --sync waits for the window without a limit of its own; timeout bounds it.
    const CommandResult found = RunCommand({"timeout", seconds, "xdotool", "search", "--sync",
                                            "--onlyvisible", "--name", "^" + title + "$"},
                                           limit + std::chrono::seconds(2));
    if (found.Status != 0 || found.Output.empty()) {
        return std::nullopt;
    }
    return found.Output.substr(0, found.Output.find('\n'));
}

WindowGeometry GeometryOf(const std::string& windowId) {
    const CommandResult shown = RunCommand({"xdotool", "getwindowgeometry", "--shell", windowId});
    WindowGeometry geometry;
    // Reads lines such as "WIDTH=340" by skipping the key and the equals sign; a missing key gives
    // 0.
    auto value = [&](const std::string& key) {
        const auto at = shown.Output.find(key + "=");
        return at == std::string::npos ? 0 : std::atoi(shown.Output.c_str() + at + key.size() + 1);
    };
    geometry.X = value("X");
    geometry.Y = value("Y");
    geometry.Width = value("WIDTH");
    geometry.Height = value("HEIGHT");
    return geometry;
}

std::filesystem::path Screenshot(const std::string& name) {
    const std::filesystem::path folder = TALVO_WINDOW_ARTIFACTS;
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / (name + ".png");
    (void)RunCommand({"import", "-window", "root", file.string()});
    return file;
}

Rgb PixelAt(int x, int y) {
    const CommandResult pixel =
        RunCommand({"import", "-window", "root", "-crop",
                    "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth", "8", "txt:-"});
    // "0,0: (255,255,255)  #FFFFFF  white"
    const auto open = pixel.Output.find('(', pixel.Output.find('\n'));
    Rgb rgb;
    if (open != std::string::npos) {
        std::sscanf(pixel.Output.c_str() + open, "(%d,%d,%d", &rgb.R, &rgb.G, &rgb.B);
    }
    return rgb;
}

bool WaitForPixelOtherThan(int x, int y, const std::vector<Rgb>& colours,
                           std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The pixel is read at least once, even with a limit of zero. Each look runs a whole command,
    // which paces the loop without a sleep.
    do {
        const Rgb now = PixelAt(x, y);
        if (std::find(colours.begin(), colours.end(), now) == colours.end()) {
            return true;
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace talvo::test
