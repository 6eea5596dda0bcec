#pragma once

// The release manifest: the small JSON document an update server publishes per channel,
// naming the one release to install. Parse accepts it only when every rule holds; the
// record it returns is safe to act on as it stands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace talvo {

namespace json {
class Value;
}
namespace internal {
class ManifestPattern;
}

// One file of a release, as the manifest describes it.
struct ManifestFile {
    // Relative to the channel folder: no path separator, no leading point, contains the
    // release version.
    std::string Name;
    // Lower-case hexadecimal: 64 digits (SHA-256) for the stub, 128 (SHA-512) for the
    // package.
    std::string Digest;
    // The exact size in bytes, 1 to 2^31.
    std::int64_t Size = 0;

    // "ManifestFile { Name = ..., Digest = ..., Size = ... }"
    [[nodiscard]] std::string ToString() const;

    friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

struct ReleaseManifest {
    // The largest document accepted, in bytes, and the cap the flow fetches it under: a
    // manifest names one release in a few kilobytes, and the cap keeps a server from
    // making the setup read or parse more.
    static constexpr std::int32_t kMaxBytes = 65536;

    // Equal to the channel Parse was given.
    std::string Channel;
    // As written, suffix included.
    std::string Version;
    std::string MinimumVersion;
    // Decoded text, at most 16,384 bytes of UTF-8.
    std::string Notes;
    ManifestFile Stub;
    ManifestFile Package;

    // Validates a response body against the expected channel. Throws ManifestException
    // naming the first rule that fails, and nothing else on any input (short of running
    // out of memory). Keeps no reference to body; stateless and safe from any thread.
    [[nodiscard]] static ReleaseManifest Parse(std::span<const std::byte> body,
                                               std::string_view channel);

    // "ReleaseManifest { Channel = ..., ..., Stub = ManifestFile { ... }, Package = ... }"
    [[nodiscard]] std::string ToString() const;

    friend bool operator==(const ReleaseManifest&, const ReleaseManifest&) = default;

  private:
    // Member name to value; keys point into the document being read.
    using Members = std::unordered_map<std::string_view, const json::Value*>;

    static Members RequireObject(const json::Value& value, std::string_view path,
                                 std::initializer_list<std::string_view> allowed);
    // pattern may be null: any text passes.
    static std::string RequireString(const json::Value& value, std::string_view name,
                                     const internal::ManifestPattern* pattern);
    static ManifestFile ReadFile(const json::Value& value, std::string_view key,
                                 std::string_view digestMember,
                                 const internal::ManifestPattern& digestPattern,
                                 std::string_view version);
    // Both must match the version pattern. -1, 0 or 1 as a is older than, equal to or
    // newer than b; the suffix after "-" takes no part.
    static int CompareVersions(std::string_view a, std::string_view b);
    static std::array<std::int32_t, 3> ParseVersionCore(std::string_view version);
};

}  // namespace talvo

template <>
struct std::hash<talvo::ManifestFile> {
    std::size_t operator()(const talvo::ManifestFile& file) const noexcept;
};

template <>
struct std::hash<talvo::ReleaseManifest> {
    std::size_t operator()(const talvo::ReleaseManifest& manifest) const noexcept;
};
