#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "talvo/absolute_uri.h"
#include "talvo/setup_outcome.h"

namespace talvo {

// The parsed command line. Immutable; made once by Parse.
class CommandOptions {
  public:
    struct SplitResult {
        std::string Name;
        // Present, possibly empty, when the argument holds a "=" after its first character.
        std::optional<std::string> InlineValue;

        friend bool operator==(const SplitResult&, const SplitResult&) = default;
    };

    // Never fails: the first problem ends up in Error(), and then AllowUnsigned, AutoOpen
    // and BaseUrl are cleared while Headless and ResultFile keep what was parsed.
    // Arguments are UTF-8 without the program's own name.
    [[nodiscard]] static CommandOptions Parse(std::span<const std::string> arguments);

    // Splits at the first "=" unless that is the first character.
    [[nodiscard]] static SplitResult SplitArgument(std::string_view argument);

    [[nodiscard]] bool Headless() const noexcept { return headless_; }
    [[nodiscard]] bool AllowUnsigned() const noexcept { return allowUnsigned_; }
    [[nodiscard]] bool AutoOpen() const noexcept { return autoOpen_; }
    // A loopback server address.
    [[nodiscard]] const std::optional<AbsoluteUri>& BaseUrl() const noexcept { return baseUrl_; }
    // The path exactly as given.
    [[nodiscard]] const std::optional<std::string>& ResultFile() const noexcept {
        return resultFile_;
    }
    [[nodiscard]] const std::optional<std::string>& Error() const noexcept { return error_; }

    // Whether the finish step shows an error box: a windowed run whose outcome is Usage or
    // AlreadyRunning with a sentence to show.
    [[nodiscard]] bool ShouldShowMessageBox(const SetupOutcome& outcome) const noexcept;

    // For diagnostics only.
    [[nodiscard]] std::string ToString() const;
    [[nodiscard]] std::size_t Hash() const noexcept;

    friend bool operator==(const CommandOptions&, const CommandOptions&) = default;

  private:
    CommandOptions() = default;

    bool headless_ = false;
    bool allowUnsigned_ = false;
    bool autoOpen_ = false;
    std::optional<AbsoluteUri> baseUrl_;
    std::optional<std::string> resultFile_;
    std::optional<std::string> error_;
};

}  // namespace talvo

template <>
struct std::hash<talvo::CommandOptions> {
    std::size_t operator()(const talvo::CommandOptions& options) const noexcept {
        return options.Hash();
    }
};
