#include <poll.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/pidfd.h"
#include "platform/process_tree.h"
#include "platform/small_file.h"
#include "platform/unique_fd.h"
#include "platform/windows_error.h"
#include "talvo/errors.h"

namespace talvo::platform {

namespace {

struct ProcessEntry {
    pid_t pid;
    pid_t parent;
    bool alive;  // not yet a zombie
};

// One line of /proc/<pid>/stat: "pid (comm) state ppid ...", where comm may itself hold
// blanks and parentheses, so the fields after it are found from the last ')'.
// A process that ends while it is read gives none, like one that is gone already.
std::optional<ProcessEntry> ReadEntry(pid_t pid) {
    const std::optional<std::string> stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return std::nullopt;
    }
    const std::string& line = *stat;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) {
        return std::nullopt;
    }
    const char state = line[close + 2];
    const char* first = line.data() + close + 4;
    pid_t parent = 0;
    if (std::from_chars(first, line.data() + line.size(), parent).ec != std::errc()) {
        return std::nullopt;
    }
    return ProcessEntry{pid, parent, state != 'Z' && state != 'X'};
}

std::vector<ProcessEntry> AllProcesses() {
    std::vector<ProcessEntry> entries;
    std::error_code error;
    for (const auto& dir : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = dir.path().filename().string();
        pid_t pid = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc() || end != name.data() + name.size()) {
            continue;
        }
        if (auto entry = ReadEntry(pid)) {
            entries.push_back(*entry);
        }
    }
    if (error) {
        throw SystemErrorException(WindowsErrorFromErrno(error.value()),
                                   "cannot list processes: " + error.message());
    }
    return entries;
}

// The living descendants of root, with the set of all descendants (zombies included) that
// a reused process id is checked against.
std::vector<pid_t> LivingDescendants(pid_t root, std::set<pid_t>& tree) {
    std::unordered_multimap<pid_t, const ProcessEntry*> children;
    const std::vector<ProcessEntry> all = AllProcesses();
    for (const ProcessEntry& e : all) {
        children.emplace(e.parent, &e);
    }
    std::vector<pid_t> living;
    std::vector<pid_t> pending{root};
    tree = {root};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        const auto [from, to] = children.equal_range(parent);
        for (auto it = from; it != to; ++it) {
            const ProcessEntry& child = *it->second;
            if (tree.insert(child.pid).second) {
                pending.push_back(child.pid);
                if (child.alive) {
                    living.push_back(child.pid);
                }
            }
        }
    }
    return living;
}

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw SystemErrorException(WindowsErrorFromErrno(error),
                               what + ": " + std::generic_category().message(error));
}

void WaitAllGone(std::vector<UniqueFd>& pidfds) {
    while (!pidfds.empty()) {
        std::vector<pollfd> fds;
        fds.reserve(pidfds.size());
        for (const UniqueFd& fd : pidfds) {
            fds.push_back({fd.Get(), POLLIN, 0});
        }
        // Without a limit: a killed process cannot refuse to go.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno(errno, "waiting for ended processes failed");
        }
        std::vector<UniqueFd> left;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                left.push_back(std::move(pidfds[i]));
            }
        }
        pidfds = std::move(left);
    }
}

}  // namespace

void EndDescendants(pid_t root) {
    // Each pass kills what lives and waits until it has gone; a process that forked just
    // before its end leaves children that the next pass finds (they are reparented to
    // root, the subreaper), so the loop ends when a pass finds nobody.
    for (;;) {
        std::set<pid_t> tree;
        const std::vector<pid_t> living = LivingDescendants(root, tree);
        if (living.empty()) {
            return;
        }
        std::vector<UniqueFd> pidfds;
        for (const pid_t pid : living) {
            UniqueFd fd(PidfdOpen(pid));
            if (!fd.Valid()) {
                if (errno == ESRCH) {
                    continue;
                }
                ThrowErrno(errno, "cannot open process " + std::to_string(pid));
            }
            // The id may have been reused since the scan; the pidfd pins the process now,
            // so one more look at its parent tells whether it is still ours.
            const auto entry = ReadEntry(pid);
            if (!entry || !tree.contains(entry->parent)) {
                continue;
            }
            if (PidfdSendSignal(fd.Get(), SIGKILL) < 0 && errno != ESRCH) {
                ThrowErrno(errno, "cannot end process " + std::to_string(pid));
            }
            pidfds.push_back(std::move(fd));
        }
        WaitAllGone(pidfds);
    }
}

}  // namespace talvo::platform
