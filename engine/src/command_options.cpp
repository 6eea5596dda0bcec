/*
 * Turns program arguments into a CommandOptions value, and prints and hashes that value. Parse
 * walks the arguments once, splits each at its first "=", and then sets a flag, stores a value or
 * records an error. An error does not stop the walk, so a later --headless or --result-file still
 * takes effect. Only after the walk does a recorded error reset the unsigned, auto-open and base
 * address options.
 */
#include "talvo/command_options.h"

#include "hash_combine.h"
#include "talvo/trust_policy.h"
#include "unicode_white_space.h"

namespace talvo {
namespace {

constexpr std::string_view kUnknownArgument = "unknown argument";
constexpr std::string_view kMissingValue = "missing value for ";
constexpr std::string_view kBaseUrlNotLoopback =
    "--base-url accepts only a loopback address (127.0.0.1, localhost or [::1])";

bool StartsWithDoubleDash(const std::string& argument) {
    return argument.starts_with("--");
}

std::string_view Flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

CommandOptions::SplitResult CommandOptions::SplitArgument(std::string_view argument) {
    const std::size_t equals = argument.find('=');
    // A leading "=" leaves no name, so the argument stays whole. Otherwise the first "=" splits:
    // "--result-file=a=b" has the value "a=b", and "--result-file=" has an empty value, not a
    // missing one.
    if (equals == std::string_view::npos || equals == 0) {
        return {std::string(argument), std::nullopt};
    }
    return {std::string(argument.substr(0, equals)), std::string(argument.substr(equals + 1))};
}

CommandOptions CommandOptions::Parse(std::span<const std::string> arguments) {
    CommandOptions options;
    // Keeps the first error only; later ones are dropped.
    const auto record = [&](std::string error) {
        if (!options.error_) {
            options.error_ = std::move(error);
        }
    };
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        SplitResult split = SplitArgument(arguments[index]);
        const std::string& name = split.Name;
        bool* flag = name == "--headless"         ? &options.headless_
                     : name == "--allow-unsigned" ? &options.allowUnsigned_
                     : name == "--auto-open"      ? &options.autoOpen_
                                                  : nullptr;
        if (flag != nullptr) {
            // Flags take no value, so even "--headless=true" is an error.
            if (split.InlineValue) {
                record(std::string(kUnknownArgument));
            } else {
                *flag = true;
            }
            continue;
        }
        if (name != "--base-url" && name != "--result-file") {
            record(std::string(kUnknownArgument));
            continue;
        }
        std::optional<std::string> value = std::move(split.InlineValue);
        // The next argument is used only without an inline value, and never when it starts with
        // "--": in "--result-file --headless" the value is missing and --headless is still read as
        // a flag.
        if (!value && index + 1 < arguments.size() && !StartsWithDoubleDash(arguments[index + 1])) {
            ++index;
            value = arguments[index];
        }
        if (!value || internal::IsEmptyOrWhiteSpace(*value)) {
            record(std::string(kMissingValue) + name);
            continue;
        }
        if (name == "--result-file") {
            options.resultFile_ = std::move(value);
            continue;
        }
        std::optional<AbsoluteUri> address = TrustPolicy::TryParseServerUri(*value);
        if (address && TrustPolicy::IsLoopback(*address)) {
            options.baseUrl_ = std::move(address);
        } else {
            record(std::string(kBaseUrlNotLoopback));
        }
    }
    // Done after the loop so that the order of arguments does not matter: a flag set before or
    // after the faulty argument is cleared alike.
    if (options.error_) {
        options.allowUnsigned_ = false;
        options.autoOpen_ = false;
        options.baseUrl_.reset();
    }
    return options;
}

bool CommandOptions::ShouldShowMessageBox(const SetupOutcome& outcome) const noexcept {
    return !headless_ &&
           (outcome.Code() == ExitCode::Usage || outcome.Code() == ExitCode::AlreadyRunning) &&
           !outcome.Final().Message().empty();
}

std::string CommandOptions::ToString() const {
    std::string text = "CommandOptions { Headless = ";
    text += Flag(headless_);
    text += ", AllowUnsigned = ";
    text += Flag(allowUnsigned_);
    text += ", AutoOpen = ";
    text += Flag(autoOpen_);
    text += ", BaseUrl = " + (baseUrl_ ? baseUrl_->ToString() : std::string());
    text += ", ResultFile = " + resultFile_.value_or("");
    text += ", Error = " + error_.value_or("") + " }";
    return text;
}

// The order of the calls shapes the result, because each field is mixed into the seed left by the
// one before.
std::size_t CommandOptions::Hash() const noexcept {
    std::size_t seed = 0;
    internal::HashCombine(seed, headless_);
    internal::HashCombine(seed, allowUnsigned_);
    internal::HashCombine(seed, autoOpen_);
    internal::HashCombine(seed, baseUrl_);
    internal::HashCombine(seed, resultFile_);
    internal::HashCombine(seed, error_);
    return seed;
}

}  // namespace talvo
