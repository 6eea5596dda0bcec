#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/pidfd.h"
#include "platform/process_tree.h"
#include "platform/small_file.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"
#include "platform/windows_error.h"
#include "talvo/errors.h"

namespace talvo::platform {

namespace {

struct ProcessEntry {
    pid_t pid;
    pid_t parent;
    pid_t group;
    bool alive;  // not yet a zombie
};

// The state, parent, process group and session of one line of /proc/<pid>/stat:
// "pid (comm) state ppid pgrp session ...", where comm may itself hold blanks and
// parentheses, so the fields after it are found from the last ')'. Allocation-free, for
// the supervisor too.
struct StatFields {
    char state;
    pid_t parent;
    pid_t group;
    pid_t session;

    [[nodiscard]] bool Alive() const noexcept { return state != 'Z' && state != 'X'; }
};

std::optional<StatFields> ParseStat(std::string_view line) noexcept {
    const auto close = line.rfind(')');
    if (close == std::string_view::npos || close + 4 >= line.size()) {
        return std::nullopt;
    }
    const char* const end = line.data() + line.size();
    pid_t parent = 0;
    const auto [afterParent, parentError] = std::from_chars(line.data() + close + 4, end, parent);
    if (parentError != std::errc() || afterParent == end) {
        return std::nullopt;
    }
    pid_t group = 0;
    const auto [afterGroup, groupError] = std::from_chars(afterParent + 1, end, group);
    if (groupError != std::errc() || afterGroup == end) {
        return std::nullopt;
    }
    pid_t session = 0;
    if (std::from_chars(afterGroup + 1, end, session).ec != std::errc()) {
        return std::nullopt;
    }
    return StatFields{line[close + 2], parent, group, session};
}

// The stat fields of the process at path below the folder dir, or none when it has gone;
// allocation-free.
std::optional<StatFields> StatAt(int dir, const char* path) noexcept {
    const UniqueFd stat(::openat(dir, path, O_RDONLY | O_CLOEXEC));
    if (!stat.Valid()) {
        return std::nullopt;
    }
    // The start of the line is enough: comm holds at most 15 bytes, and no field after
    // it holds a ')', so the last one read still ends comm.
    char line[512];
    ssize_t n = 0;
    do {
        n = ::read(stat.Get(), line, sizeof line);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return std::nullopt;
    }
    return ParseStat(std::string_view(line, static_cast<std::size_t>(n)));
}

// A process that ends while it is read gives none, like one that is gone already.
std::optional<ProcessEntry> ReadEntry(pid_t pid) {
    const std::optional<std::string> stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    const std::optional<StatFields> fields = stat ? ParseStat(*stat) : std::nullopt;
    if (!fields) {
        return std::nullopt;
    }
    return ProcessEntry{pid, fields->parent, fields->group, fields->Alive()};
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

// Walks down from the pending processes through the parents that all shows, adding every
// descendant to tree (zombies too: a reused process id is checked against them); returns the
// living ones that tree did not hold yet.
std::vector<pid_t> AddDescendants(const std::vector<ProcessEntry>& all, std::vector<pid_t> pending,
                                  std::set<pid_t>& tree) {
    std::unordered_multimap<pid_t, const ProcessEntry*> children;
    for (const ProcessEntry& e : all) {
        children.emplace(e.parent, &e);
    }
    std::vector<pid_t> living;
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

// The living descendants of root, with the set of all descendants (zombies included) that
// a reused process id is checked against.
std::vector<pid_t> LivingDescendants(pid_t root, std::set<pid_t>& tree) {
    tree = {root};
    return AddDescendants(AllProcesses(), {root}, tree);
}

// Whether a failed pidfd_open means that this kernel, or a seccomp policy around this
// process, gives no process descriptors at all.
bool NoDescriptors(int error) noexcept {
    return error == ENOSYS || error == EPERM;
}

// The owner of a process's /proc entry, its effective user (root's for a process that may
// not be inspected); allocation-free.
uid_t OwnerAt(int proc, const char* name) noexcept {
    struct stat info = {};
    return ::fstatat(proc, name, &info, 0) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// A process found in a scan, held by its /proc folder: the folder stays bound to that
// process, so once it has gone a new process of the same id is never taken for it.
struct HeldProcess {
    pid_t pid;
    UniqueFd folder;
};

// Whether the held process has gone or become a zombie.
bool Gone(const HeldProcess& process) noexcept {
    const std::optional<StatFields> fields = StatAt(process.folder.Get(), "stat");
    return !fields || !fields->Alive();
}

// Sends signo to a held process: through its /proc folder, which serves as a process
// descriptor, where those work; else by id, which the folder has just shown to be the
// process seen. 0 or the errno.
int SignalHeld(const HeldProcess& process, int signo) noexcept {
    const int result = ProcessDescriptorsWork() ? PidfdSendSignal(process.folder.Get(), signo)
                                                : ::kill(process.pid, signo);
    return result == 0 ? 0 : errno;
}

// How often a wait for processes that are not this one's children looks again: nothing
// tells a process of the end of another's child.
constexpr std::chrono::milliseconds kGoneCheck(10);

// The stat fields of the process of that /proc entry, or none when it has gone;
// allocation-free.
std::optional<StatFields> StatOf(int proc, const char* name) noexcept {
    constexpr std::string_view kSuffix = "/stat";
    char path[32];
    const std::size_t length = std::strlen(name);
    if (length + kSuffix.size() + 1 > sizeof path) {
        return std::nullopt;
    }
    std::memcpy(path, name, length);
    std::memcpy(path + length, kSuffix.data(), kSuffix.size());
    path[length + kSuffix.size()] = '\0';
    return StatAt(proc, path);
}

}  // namespace

bool RefusalSet::Add(Refusal refusal) noexcept {
    for (std::size_t i = 0; i < size_; ++i) {
        if (entries_[i].pid == refusal.pid) {
            return false;
        }
    }
    if (size_ == kCapacity) {
        return false;
    }
    entries_[size_++] = refusal;
    return true;
}

bool ProcessDescriptorsWork() noexcept {
    // Signal 0 to this process itself is always permitted: a refusal here is the policy's.
    static const bool work = [] {
        const UniqueFd self(PidfdOpen(::getpid()));
        return self.Valid() && PidfdSendSignal(self.Get(), 0) == 0;
    }();
    return work;
}

// A child's id cannot be reused before this process reaps it, so the kill reaches the
// process that the scan saw, and so does the kill of a group that the child belongs to.
ChildScan KillOwnChildren(RefusalSet& refused) noexcept {
    ChildScan scan{false, 0};
    const pid_t self = ::getpid();
    const pid_t ownSession = ::getsid(0);
    const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc.Valid()) {
        return scan;
    }
    alignas(dirent64) char entries[4096];
    for (;;) {
        const ssize_t n = ::getdents64(proc.Get(), entries, sizeof entries);
        if (n <= 0) {
            scan.listed = n == 0;
            return scan;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            const pid_t pid = PidFromName(entry->d_name);
            const std::optional<StatFields> fields =
                pid > 0 ? StatOf(proc.Get(), entry->d_name) : std::nullopt;
            if (!fields || fields->parent != self) {
                continue;
            }
            // A group that the child leads, or any group of another session (a session
            // holds only descendants of the process that made it), was made inside the
            // tree: ended whole, it cannot fork past the kill, however fast it forks.
            if (fields->group == pid || fields->session != ownSession) {
                ::kill(-fields->group, SIGKILL);
            }
            if (::kill(pid, SIGKILL) == 0) {
                ++scan.ending;
            } else if (errno == EPERM) {
                (void)refused.Add({pid, OwnerAt(proc.Get(), entry->d_name)});
            }
        }
    }
}

bool KillDescendants(pid_t root, std::vector<Refusal>& refused) {
    if (!ProcessDescriptorsWork()) {
        return false;
    }
    std::set<pid_t> tree;
    for (const pid_t pid : LivingDescendants(root, tree)) {
        const UniqueFd fd(PidfdOpen(pid));
        if (!fd.Valid()) {
            if (NoDescriptors(errno)) {
                return false;
            }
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
            if (errno != EPERM) {
                ThrowErrno(errno, "cannot end process " + std::to_string(pid));
            }
            refused.push_back({pid, OwnerAt(AT_FDCWD, ("/proc/" + std::to_string(pid)).c_str())});
        }
    }
    return true;
}

std::vector<Refusal> EndOrphanedGroup(pid_t group) {
    // Stopped first, so that nothing found can fork past the scan: a stop that arrives
    // during a fork makes the fork start over, after the stop. Each scan stops what it
    // finds; the scans end when one finds nothing new.
    ::kill(-group, SIGSTOP);
    std::vector<HeldProcess> found;
    std::vector<Refusal> refused;
    // What was stopped is killed on every way out, so that nothing stays stopped for good.
    const auto killFound = [&found, group] {
        ::kill(-group, SIGKILL);
        for (const HeldProcess& process : found) {
            if (!Gone(process)) {
                (void)SignalHeld(process, SIGKILL);
            }
        }
    };
    try {
        for (;;) {
            std::set<pid_t> tree;
            std::vector<pid_t> pending;
            for (const HeldProcess& process : found) {
                if (!Gone(process)) {
                    tree.insert(process.pid);
                    pending.push_back(process.pid);
                }
            }
            const std::vector<ProcessEntry> all = AllProcesses();
            for (const ProcessEntry& e : all) {
                if (e.alive && e.group == group && tree.insert(e.pid).second) {
                    pending.push_back(e.pid);
                }
            }
            (void)AddDescendants(all, std::move(pending), tree);
            const auto known = [&found, &refused](pid_t pid) {
                return std::any_of(found.begin(), found.end(),
                                   [pid](const HeldProcess& p) { return p.pid == pid; }) ||
                       std::any_of(refused.begin(), refused.end(),
                                   [pid](const Refusal& r) { return r.pid == pid; });
            };
            std::size_t held = 0;
            for (const ProcessEntry& e : all) {
                if (!tree.contains(e.pid) || known(e.pid)) {
                    continue;
                }
                const std::string path = "/proc/" + std::to_string(e.pid);
                UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                // The id may have been reused since the scan; the folder pins the process
                // now, so one more look tells whether it is still of the tree.
                const std::optional<StatFields> fields =
                    folder.Valid() ? StatAt(folder.Get(), "stat") : std::nullopt;
                if (!fields || !fields->Alive() ||
                    (fields->group != group && !tree.contains(fields->parent))) {
                    continue;
                }
                HeldProcess process{e.pid, std::move(folder)};
                const int error = SignalHeld(process, SIGSTOP);
                if (error == EPERM) {
                    refused.push_back({e.pid, OwnerAt(process.folder.Get(), ".")});
                    continue;
                }
                found.push_back(std::move(process));
                ++held;
            }
            if (held == 0) {
                break;
            }
        }
    } catch (...) {
        killFound();
        throw;
    }
    killFound();
    // Without a limit: a process that took the stop cannot refuse the kill.
    std::erase_if(found, Gone);
    while (!found.empty()) {
        std::this_thread::sleep_for(kGoneCheck);
        std::erase_if(found, Gone);
    }
    return refused;
}

}  // namespace talvo::platform
