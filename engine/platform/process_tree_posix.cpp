#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

// The state and the parent of one line of /proc/<pid>/stat: "pid (comm) state ppid ...",
// where comm may itself hold blanks and parentheses, so the fields after it are found from
// the last ')'. Allocation-free, for the supervisor too.
struct StatFields {
    char state;
    pid_t parent;
};

std::optional<StatFields> ParseStat(std::string_view line) noexcept {
    const auto close = line.rfind(')');
    if (close == std::string_view::npos || close + 4 >= line.size()) {
        return std::nullopt;
    }
    pid_t parent = 0;
    if (std::from_chars(line.data() + close + 4, line.data() + line.size(), parent).ec !=
        std::errc()) {
        return std::nullopt;
    }
    return StatFields{line[close + 2], parent};
}

// A process that ends while it is read gives none, like one that is gone already.
std::optional<ProcessEntry> ReadEntry(pid_t pid) {
    const std::optional<std::string> stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    const std::optional<StatFields> fields = stat ? ParseStat(*stat) : std::nullopt;
    if (!fields) {
        return std::nullopt;
    }
    return ProcessEntry{pid, fields->parent, fields->state != 'Z' && fields->state != 'X'};
}

// The process id that a whole /proc entry name spells, or 0.
pid_t PidFromName(const char* name) noexcept {
    const char* end = name + std::strlen(name);
    pid_t pid = 0;
    const auto [at, ec] = std::from_chars(name, end, pid);
    return ec == std::errc() && at == end ? pid : 0;
}

std::vector<ProcessEntry> AllProcesses() {
    std::vector<ProcessEntry> entries;
    std::error_code error;
    for (const auto& dir : std::filesystem::directory_iterator("/proc", error)) {
        const pid_t pid = PidFromName(dir.path().filename().c_str());
        if (pid <= 0) {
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

// The parent of the process of that /proc entry, or 0 when it has gone; allocation-free.
pid_t ParentOf(int proc, const char* name) noexcept {
    constexpr std::string_view kSuffix = "/stat";
    char path[32];
    const std::size_t length = std::strlen(name);
    if (length + kSuffix.size() + 1 > sizeof path) {
        return 0;
    }
    std::memcpy(path, name, length);
    std::memcpy(path + length, kSuffix.data(), kSuffix.size());
    path[length + kSuffix.size()] = '\0';
    const UniqueFd stat(::openat(proc, path, O_RDONLY | O_CLOEXEC));
    if (!stat.Valid()) {
        return 0;
    }
    // The start of the line is enough: comm holds at most 15 bytes, and no field after
    // it holds a ')', so the last one read still ends comm.
    char line[512];
    ssize_t n = 0;
    do {
        n = ::read(stat.Get(), line, sizeof line);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return 0;
    }
    const std::optional<StatFields> fields =
        ParseStat(std::string_view(line, static_cast<std::size_t>(n)));
    return fields ? fields->parent : 0;
}

// Kills every child of this process, the not yet reaped ones too; false when the process
// list cannot be read. A child's id cannot be reused before this process reaps it, so
// the kill reaches the process that the scan saw.
bool KillOwnChildren() noexcept {
    const pid_t self = ::getpid();
    const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.Valid()) {
        return false;
    }
    alignas(dirent64) char entries[4096];
    for (;;) {
        const ssize_t n = ::getdents64(proc.Get(), entries, sizeof entries);
        if (n <= 0) {
            return n == 0;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            const pid_t pid = PidFromName(entry->d_name);
            if (pid > 0 && ParentOf(proc.Get(), entry->d_name) == self) {
                ::kill(pid, SIGKILL);
            }
        }
    }
}

}  // namespace

void EndOwnDescendants(pid_t group) noexcept {
    if (group > 0) {
        ::kill(-group, SIGKILL);
    }
    // Each child that goes hands its own children to this process, the subreaper, before
    // it can be reaped, so after every reap the next scan finds them.
    for (;;) {
        if (!KillOwnChildren()) {
            return;
        }
        int status = 0;
        if (::waitpid(-1, &status, 0) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // no child left
        }
        while (::waitpid(-1, &status, WNOHANG) > 0) {
        }
    }
}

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
