#include "talvo/process_runner.h"

#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/child_environment.h"
#include "platform/process.h"
#include "talvo/ascii.h"
#include "talvo/errors.h"

namespace talvo {

namespace {

std::string OptionalText(const std::optional<std::int32_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

// A NUL would silently cut the text short on its way into the new process.
void RequireNoNul(std::string_view text, const char* what) {
    if (text.find('\0') != std::string_view::npos) {
        throw ArgumentException(std::string(what) + " holds a NUL character");
    }
}

std::vector<std::string> MergedEnvironment(const SystemProcessRunner::EnvironmentMap& map,
                                           platform::Child child) {
    std::vector<std::string> entries = platform::ChildEnvironment(child);
    for (const auto& entry : map) {
        const std::string& name = entry.first;
        const std::string& value = entry.second;
        if (name.empty() || name.find('=') != std::string::npos) {
            throw ArgumentException("invalid environment variable name: " + name);
        }
        RequireNoNul(name, "an environment variable name");
        RequireNoNul(value, "an environment variable value");
        std::erase_if(entries, [&name](const std::string& entry) {
            return internal::EqualsIgnoringAsciiCase(
                std::string_view(entry).substr(0, entry.find('=')), name);
        });
        std::string variable = name;
        variable += '=';
        variable += value;
        entries.push_back(std::move(variable));
    }
    return entries;
}

platform::ProcessStart Prepare(const std::string& fileName,
                               const std::vector<std::string>& arguments,
                               const std::optional<SystemProcessRunner::EnvironmentMap>& map,
                               platform::Child child) {
    if (fileName.empty()) {
        throw InvalidOperationException(
            "Cannot start process because a file name has not been provided.");
    }
    RequireNoNul(fileName, "the file name");
    platform::ProcessStart start;
    const std::filesystem::path path(fileName);
    if (path.has_parent_path()) {
        // Resolved before the start changes directory, so a relative name still names
        // the file the caller meant.
        const std::filesystem::path absolute = std::filesystem::absolute(path);
        start.file = absolute.string();
        start.workingDirectory = absolute.parent_path().string();
    } else {
        start.file = fileName;
    }
    start.argv.reserve(arguments.size() + 1);
    start.argv.push_back(fileName);
    for (const std::string& argument : arguments) {
        RequireNoNul(argument, "an argument");
        start.argv.push_back(argument);
    }
    start.environment = map ? MergedEnvironment(*map, child) : platform::ChildEnvironment(child);
    return start;
}

}  // namespace

// An absent number prints as nothing, as in "ExitCode = , StartError = 5, TimedOut = False".
std::string ProcessOutcome::ToString() const {
    return "ProcessOutcome { ExitCode = " + OptionalText(exitCode_) +
           ", StartError = " + OptionalText(startError_) +
           ", TimedOut = " + (timedOut_ ? "True" : "False") + " }";
}

SystemProcessRunner::SystemProcessRunner(std::optional<EnvironmentMap> environment, LogCallback log)
    : environment_(std::move(environment)), log_(std::move(log)) {}

ProcessOutcome SystemProcessRunner::RunAsync(const std::string& fileName,
                                             const std::vector<std::string>& arguments,
                                             std::chrono::milliseconds timeout,
                                             std::stop_token token) {
    // Checked before the start: a limit refused after it would leave an unwatched
    // installer running.
    if (timeout != kInfinite && (timeout.count() < 0 || timeout > kMaxTimeout)) {
        throw ArgumentException("the time limit must be infinite or 0 to 4294967294 ms");
    }
    const platform::ProcessStart start =
        Prepare(fileName, arguments, environment_, platform::Child::Installer);
    return platform::RunProcessTree(start, timeout, token, log_);
}

void SystemProcessRunner::Open(const std::string& fileName) {
    platform::StartDetached(Prepare(fileName, {}, environment_, platform::Child::Application));
}

}  // namespace talvo
