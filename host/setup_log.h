#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "talvo/log_callback.h"

namespace talvo::host {

// The per-user log "setup.log" in the folder "TalvoSetup" of the user's temporary folder:
// one line per text, "yyyy-MM-dd HH:mm:ssZ text\n" in UTC. The log never fails a caller.
class SetupLog final {
  public:
    // The size at or below which a log found at start is kept and appended to.
    static constexpr std::uintmax_t kSizeLimit = 262'144;

    // The process's line writer, in SetupFolder() (user_folders.h). Never fails: when
    // there is no such folder, or an oversized log cannot be deleted, logging is off and
    // the writer returns at once. The writer may be called from any thread at any time.
    [[nodiscard]] static LogCallback Create();
    // The same in "TalvoSetup" of a given temporary folder, with no other place to go:
    // logging is off when that folder is missing (it is never made) or "TalvoSetup" in it
    // is not a private folder of this user.
    [[nodiscard]] static LogCallback Create(const std::filesystem::path& tempFolder);

    // Appends one line (the text is not escaped: its own line breaks start new lines);
    // a line that cannot be written is dropped. Safe from any thread.
    void WriteLine(std::string_view text) const;

  private:
    explicit SetupLog(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
    [[nodiscard]] static LogCallback Bind(std::optional<std::filesystem::path> path);
    // One lock for every writer of the process, so lines of different threads never mix.
    [[nodiscard]] static std::mutex& Gate();

    std::optional<std::filesystem::path> path_;
};

}  // namespace talvo::host
