/*
 * Derives the installed executable's path from the configuration, and prints and hashes the
 * configuration's fields.
 */
#include "talvo/installer_config.h"

#include <filesystem>

#include "hash_combine.h"

namespace talvo {

namespace {

// The cast is for Windows, where the preferred separator is a wide character; a slash or backslash
// fits in a char.
constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

// "/" separates everywhere; Windows also has its own.
bool EndsInSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '/' || path.back() == kSeparator);
}

}  // namespace

std::string InstallerConfig::InstalledExecutablePath(const std::string& root) const {
    std::string path = root;
    for (const std::string& part :
         {std::string("Programs"), ProductName, ExecutableName + ".exe"}) {
        // A separator is added only where one is missing. With root "/opt", product "App" and
        // executable "app", Linux gives "/opt/Programs/App/app.exe", as does "/opt/". An empty
        // root gives a relative path.
        if (!path.empty() && !EndsInSeparator(path)) {
            path += kSeparator;
        }
        path += part;
    }
    return path;
}

std::string InstallerConfig::ToString() const {
    std::string publishers = "[";
    // A missing list and an empty one both print as "[]".
    if (Publishers) {
        for (const std::string& publisher : *Publishers) {
            publishers += (publishers.size() > 1 ? ", " : "") + publisher;
        }
    }
    publishers += "]";
    return "InstallerConfig { ProductName = " + ProductName +
           ", ExecutableName = " + ExecutableName + ", AppId = " + AppId +
           ", Channel = " + Channel + ", UpdateBaseUrl = " + UpdateBaseUrl +
           ", SupportEmail = " + SupportEmail + ", Publishers = " + publishers +
           ", UnsignedPilot = " + (UnsignedPilot ? "true" : "false") + " }";
}

std::size_t InstallerConfig::Hash() const noexcept {
    // Each step mixes into the previous seed, so reordering the fields changes the hash.
    std::size_t seed = 0;
    internal::HashCombine(seed, ProductName);
    internal::HashCombine(seed, ExecutableName);
    internal::HashCombine(seed, AppId);
    internal::HashCombine(seed, Channel);
    internal::HashCombine(seed, UpdateBaseUrl);
    internal::HashCombine(seed, SupportEmail);
    internal::HashCombine(seed, Publishers);
    internal::HashCombine(seed, UnsignedPilot);
    return seed;
}

}  // namespace talvo
