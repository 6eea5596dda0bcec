#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

// The file-system side of the setup log.
namespace talvo::host::log_file {

// Creates folder as a private folder of this user (its parent must exist), deletes a log
// longer than sizeLimit and gives the owner back access to one that lacks it. Returns the
// log's path, or none when the folder cannot be made, is not a private folder of this
// user, or an oversized log cannot be deleted.
[[nodiscard]] std::optional<std::filesystem::path> Prepare(const std::filesystem::path& folder,
                                                           std::uintmax_t sizeLimit);

// Opens, appends, closes; a file it creates gets mode 0600 whatever the umask. Never
// follows a link planted at the path and never creates the folder again; any failure
// drops the bytes.
void Append(const std::filesystem::path& file, std::string_view bytes) noexcept;

}  // namespace talvo::host::log_file
