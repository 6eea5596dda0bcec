#include "setup_log.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "setup_log_file.h"
#include "talvo/utf8.h"
#include "user_folders.h"

namespace talvo::host {

namespace {

// "yyyy-MM-dd HH:mm:ssZ", whatever the locale.
std::string UtcStamp(std::chrono::system_clock::time_point now) {
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::seconds>(now - day));
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return text;
}

// Appends text with every ill-formed part replaced by U+FFFD as DecodeUtf8 does, so the
// file stays valid UTF-8 whatever a caller hands in.
void AppendWellFormed(std::string& out, std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        internal::AppendUtf8(out, internal::DecodeUtf8(text, pos));
    }
}

}  // namespace

LogCallback SetupLog::Create() {
    const std::optional<std::filesystem::path>& folder = SetupFolder();
    return Bind(folder ? log_file::Prepare(*folder, kSizeLimit) : std::nullopt);
}

LogCallback SetupLog::Create(const std::filesystem::path& tempFolder) {
    return Bind(log_file::Prepare(tempFolder / "TalvoSetup", kSizeLimit));
}

LogCallback SetupLog::Bind(std::optional<std::filesystem::path> path) {
    auto log = std::make_shared<const SetupLog>(SetupLog(std::move(path)));
    return [log](std::string_view text) { log->WriteLine(text); };
}

std::mutex& SetupLog::Gate() {
    static std::mutex gate;
    return gate;
}

void SetupLog::WriteLine(std::string_view text) const {
    if (!path_) {
        return;
    }
    const std::lock_guard lock(Gate());
    // Read under the lock, so the times of one process never go backwards in the file.
    std::string line = UtcStamp(std::chrono::system_clock::now());
    line.reserve(line.size() + text.size() + 2);
    line += ' ';
    AppendWellFormed(line, text);
    line += '\n';
    log_file::Append(*path_, line);
}

}  // namespace talvo::host
