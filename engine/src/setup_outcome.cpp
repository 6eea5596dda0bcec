/*
 * Holds the result of a run: exit code, last status and, where known, the installed executable.
 * Values are fixed by the constructor and then printed or hashed.
 */
#include "talvo/setup_outcome.h"

#include <ostream>
#include <utility>

#include "hash_combine.h"

namespace talvo {

SetupOutcome::SetupOutcome(ExitCode code, SetupStatus final,
                           std::optional<std::string> installedExecutable)
    : code_(code), final_(std::move(final)), installedExecutable_(std::move(installedExecutable)) {}

std::string SetupOutcome::ToString() const {
    // An absent executable prints as empty text, just like an empty path.
    return "SetupOutcome { Code = " + ExitCodeName(code_) + ", Final = " + final_.ToString() +
           ", InstalledExecutable = " + installedExecutable_.value_or("") + " }";
}

// Covers the three fields that ToString prints.
std::size_t SetupOutcome::Hash() const noexcept {
    std::size_t seed = 0;
    internal::HashCombine(seed, code_);
    internal::HashCombine(seed, final_);
    internal::HashCombine(seed, installedExecutable_);
    return seed;
}

std::ostream& operator<<(std::ostream& out, const SetupOutcome& value) {
    return out << value.ToString();
}

}  // namespace talvo
