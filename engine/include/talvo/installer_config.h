#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talvo {

// The product's built-in configuration. Exactly one instance exists, Default(), whose
// values are compiled in from the build's TALVO_* options.
struct InstallerConfig {
    std::string ProductName;
    std::string ExecutableName;
    std::string AppId;
    std::string Channel;
    std::string UpdateBaseUrl;
    std::string SupportEmail;
    // Trusted publishers, each a plain name or a distinguished name. Compared by
    // identity: two configurations agree only when they share the one list.
    std::shared_ptr<const std::vector<std::string>> Publishers;
    bool UnsignedPilot = false;

    // Created on first use, from any thread; never changes.
    [[nodiscard]] static const InstallerConfig& Default();

    // root + "Programs" + ProductName + ExecutableName ".exe", joined with the platform's
    // separator (none added after a part that already ends in one).
    [[nodiscard]] std::string InstalledExecutablePath(const std::string& root) const;

    // For diagnostics only: the type name and every field as "Name = value".
    [[nodiscard]] std::string ToString() const;
    // Over every field; the publisher list by identity, as equality compares it.
    [[nodiscard]] std::size_t Hash() const noexcept;

    friend bool operator==(const InstallerConfig&, const InstallerConfig&) = default;
};

}  // namespace talvo

template <>
struct std::hash<talvo::InstallerConfig> {
    std::size_t operator()(const talvo::InstallerConfig& config) const noexcept {
        return config.Hash();
    }
};
