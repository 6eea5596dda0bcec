#include "setup_log.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "setup_log_file.h"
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

// Appends text as UTF-8 with every malformed sequence replaced by U+FFFD, so the file
// stays valid UTF-8 whatever a caller hands in.
void AppendUtf8(std::string& out, std::string_view text) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    const auto at = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = at(i);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char c = at(i + k);
            valid = k == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
        }
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append(kReplacement);
            ++i;
        }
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
    AppendUtf8(line, text);
    line += '\n';
    log_file::Append(*path_, line);
}

}  // namespace talvo::host
