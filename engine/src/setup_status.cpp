/*
 * Holds one snapshot of a run's progress or its end, and offers it as text and as a hash. The
 * constructor takes ownership of the strings by moving them.
 */
#include "talvo/setup_status.h"

#include <ostream>
#include <utility>

#include "hash_combine.h"

namespace talvo {

// Values are stored as given: percent is not computed from the byte counts, so the caller must
// keep them consistent. Fail, for one, passes zero for all three.
SetupStatus::SetupStatus(SetupPhase phase, std::string version, std::int64_t doneBytes,
                         std::int64_t totalBytes, std::int32_t percent, ExitCode code,
                         std::string message)
    : phase_(phase),
      version_(std::move(version)),
      doneBytes_(doneBytes),
      totalBytes_(totalBytes),
      percent_(percent),
      code_(code),
      message_(std::move(message)) {}

std::string SetupStatus::ToString() const {
    return "SetupStatus { Phase = " + SetupPhaseName(phase_) + ", Version = " + version_ +
           ", DoneBytes = " + std::to_string(doneBytes_) +
           ", TotalBytes = " + std::to_string(totalBytes_) +
           ", Percent = " + std::to_string(percent_) + ", Code = " + ExitCodeName(code_) +
           ", Message = " + message_ + " }";
}

// Each step feeds the seed of the one before. A field added to the class belongs here if equality
// is to consider it.
std::size_t SetupStatus::Hash() const noexcept {
    std::size_t seed = 0;
    internal::HashCombine(seed, phase_);
    internal::HashCombine(seed, version_);
    internal::HashCombine(seed, doneBytes_);
    internal::HashCombine(seed, totalBytes_);
    internal::HashCombine(seed, percent_);
    internal::HashCombine(seed, code_);
    internal::HashCombine(seed, message_);
    return seed;
}

std::ostream& operator<<(std::ostream& out, const SetupStatus& value) {
    return out << value.ToString();
}

}  // namespace talvo
