/*
 * Reads the supervisor's fixed-size reports from the pipe and keeps what later decisions need from
 * them. First has to run before Take: it waits for one report and then makes the descriptor
 * non-blocking, which lets Take return once the pipe is empty. Take passes reports to Apply, and
 * refusals go on to Name, so those from the pipe and those from a caller's list share one set of
 * logged ids.
 */
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/read_value.h"
#include "platform/supervisor_reports.h"
#include "platform/system_error.h"

namespace talvo::platform {

namespace {

// "root (uid 0)", or "uid 4102" for an id without an account.
std::string UserText(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // An id without an account also returns 0, but leaves found null, so both are tested.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    }
    return "uid " + std::to_string(uid);
}

}  // namespace

std::optional<SupervisorReport> SupervisorReports::First() {
    std::optional<SupervisorReport> report = ReadValue<SupervisorReport>(fd_);
    // Set only after the waiting read: on a non-blocking empty pipe ReadValue would return none,
    // as if the supervisor had left.
    if (::fcntl(fd_, F_SETFL, O_NONBLOCK) < 0) {
        ThrowErrno(errno, "cannot watch the process");
    }
    return report;
}

bool SupervisorReports::Take() {
    while (!ended_) {
        SupervisorReport report{};
        const ssize_t n = ::read(fd_, &report, sizeof report);
        if (n == static_cast<ssize_t>(sizeof report)) {
            Apply(report);
        } else if (n == 0) {
            // Kept, so that later calls return true without reading again.
            ended_ = true;
        } else if (n < 0 && errno == EAGAIN) {
            return false;
        } else if (n < 0 && errno != EINTR) {
            ThrowErrno(errno, "waiting for the process failed");
        }
    }
    return true;
}

void SupervisorReports::Name(const std::vector<Refusal>& refused) {
    for (const Refusal& refusal : refused) {
        if (named_.insert(refusal.pid).second && log_) {
            log_("cannot end process " + std::to_string(refusal.pid) + " of " +
                 UserText(refusal.user) + ": not permitted, left running");
        }
    }
}

void SupervisorReports::Apply(const SupervisorReport& report) {
    switch (report.kind) {
        case SupervisorReport::Kind::InstallerReaped:
            installerReaped_ = true;
            break;
        case SupervisorReport::Kind::Refused:
            // The id crossed the pipe as a signed number; the cast restores it, so uid 4294967294,
            // sent as -2, is named correctly.
            Name({{report.value, static_cast<uid_t>(report.user)}});
            break;
        case SupervisorReport::Kind::Stopped:
            stoppedBy_ = report.value;
            break;
        case SupervisorReport::Kind::Started:
        case SupervisorReport::Kind::StartRefused:
            break;
    }
}

}  // namespace talvo::platform
