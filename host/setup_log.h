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

    // The process's line writer, in TMPDIR when set, else /tmp. Never fails: when the
    // folder cannot be made, or is not a directory of this user, or an oversized log
    // cannot be deleted, logging is off and the writer returns at once. The writer may be
    // called from any thread at any time.
    [[nodiscard]] static LogCallback Create();
    // The same in a given temporary folder.
    [[nodiscard]] static LogCallback Create(const std::filesystem::path& tempFolder);

    // Appends one line (the text is not escaped: its own line breaks start new lines);
    // a line that cannot be written is dropped. Safe from any thread.
    void WriteLine(std::string_view text) const;

  private:
    explicit SetupLog(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
    [[nodiscard]] static SetupLog Open(const std::filesystem::path& tempFolder);
    // One lock for every writer of the process, so lines of different threads never mix.
    [[nodiscard]] static std::mutex& Gate();

    std::optional<std::filesystem::path> path_;
};

}  // namespace talvo::host
