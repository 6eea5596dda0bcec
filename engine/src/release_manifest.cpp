/*
 * Checks a downloaded release manifest and turns it into a ReleaseManifest, stopping with a
 * ManifestException at the first rule it breaks. Parse works from the outside in: size, JSON
 * syntax, the exact set of fields, then each value. Later steps lean on earlier ones: versions are
 * compared only after their pattern has matched, and file names are checked against the version
 * already accepted. Members maps point into the parsed document, so that must outlive them.
 */
#include "talvo/release_manifest.h"

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "manifest_pattern.h"
#include "talvo/errors.h"
#include "talvo/json.h"
#include "utc_timestamp.h"

namespace talvo {
namespace {

using internal::ManifestPattern;
using internal::ManifestPatterns;

// Root, "files", a file entry: three levels are needed; eight leave room without
// letting a hostile document nest deeply.
constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxNotesBytes = 16384;
// 2 GiB inclusive: the largest package a release may carry.
constexpr std::int64_t kMaxFileSize = std::int64_t{1} << 31;

[[noreturn]] void Reject(const std::string& message) {
    throw ManifestException(message);
}

// A number reads as an integer of type Int only when written as an optional minus sign
// and digits (no fraction, no exponent, however integral its value) and when it fits.
template <typename Int>
std::optional<Int> ReadExactInteger(const json::Value& value) {
    if (!value.IsNumber()) {
        return std::nullopt;
    }
    const std::string& text = value.AsNumberText();
    const char* const end = text.data() + text.size();
    const char* digits = text.data();
    if (digits != end && *digits == '-') {
        ++digits;
    }
    // Refuses a lone "-" as well as "1.0" and "1e0", although the last two equal 1.
    if (digits == end ||
        std::string_view(digits, end).find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    Int result{};
    // from_chars takes the minus sign itself and reports a value that does not fit: 2147483648
    // yields no std::int32_t.
    const auto [stop, error] = std::from_chars(text.data(), end, result);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return result;
}

}  // namespace

ReleaseManifest ReleaseManifest::Parse(std::span<const std::byte> body, std::string_view channel) {
    if (body.empty() || body.size() > static_cast<std::size_t>(kMaxBytes)) {
        Reject("manifest size out of range");
    }
    // Declared outside the try block because root and files below hold pointers into it until the
    // end of the function.
    json::Value document;
    try {
        document = json::Parse(
            std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), kMaxDepth);
    } catch (const JsonException& error) {
        Reject(std::string("not valid JSON: ") + error.what());
    }
    const ManifestPatterns& patterns = ManifestPatterns::Get();

    // Once this returns, each listed name is present, so the at() calls on root cannot throw.
    const Members root = RequireObject(
        document, "manifest",
        {"schemaVersion", "channel", "version", "minimumVersion", "releasedAt", "notes", "files"});

    // An empty optional also compares unequal to 1, so a string or "1.0" is refused here too.
    if (ReadExactInteger<std::int32_t>(*root.at("schemaVersion")) != 1) {
        Reject("unsupported schemaVersion");
    }

    std::string manifestChannel =
        RequireString(*root.at("channel"), "channel", &patterns.ChannelPattern);
    if (manifestChannel != channel) {
        Reject("manifest is for another channel");
    }

    std::string version = RequireString(*root.at("version"), "version", &patterns.VersionPattern);

    std::string minimumVersion =
        RequireString(*root.at("minimumVersion"), "minimumVersion", &patterns.VersionPattern);
    // Suffixes do not count: a minimumVersion of 2.1.0 passes with version 2.1.0-beta, as both
    // compare as 2.1.0.
    if (CompareVersions(minimumVersion, version) > 0) {
        Reject("minimumVersion is newer than version");
    }

    // Only checked: the timestamp is not carried into the result.
    if (!internal::IsUtcTimestamp(RequireString(*root.at("releasedAt"), "releasedAt", nullptr))) {
        Reject("releasedAt is not a UTC timestamp");
    }

    // The reader has decoded escapes into UTF-8, so size() counts the bytes of the
    // decoded text, not of its escaped form.
    std::string notes = RequireString(*root.at("notes"), "notes", nullptr);
    if (notes.size() > kMaxNotesBytes) {
        Reject("notes too long");
    }

    const Members files =
        RequireObject(*root.at("files"), "files", {"stub", "package", "bootstrapper"});
    ManifestFile stub =
        ReadFile(*files.at("stub"), "stub", "sha256", patterns.Sha256Pattern, version);
    ManifestFile package =
        ReadFile(*files.at("package"), "package", "sha512", patterns.Sha512Pattern, version);
    // The field must be present but may be null. An entry that is given has to pass the same
    // checks as the others, although its contents are then dropped.
    if (const json::Value& bootstrapper = *files.at("bootstrapper"); !bootstrapper.IsNull()) {
        (void)ReadFile(bootstrapper, "bootstrapper", "sha256", patterns.Sha256Pattern, version);
    }

    // The moves come last because the ReadFile calls above still need version.
    return ReleaseManifest{
        .Channel = std::move(manifestChannel),
        .Version = std::move(version),
        .MinimumVersion = std::move(minimumVersion),
        .Notes = std::move(notes),
        .Stub = std::move(stub),
        .Package = std::move(package),
    };
}

// Demands exactly the allowed names: no others, and none left out.
ReleaseManifest::Members ReleaseManifest::RequireObject(
    const json::Value& value, std::string_view path,
    std::initializer_list<std::string_view> allowed) {
    if (!value.IsObject()) {
        Reject(std::string(path) + " is not an object");
    }
    Members members;
    for (const json::Member& member : value.AsObject()) {
        bool listed = false;
        for (const std::string_view name : allowed) {
            listed = listed || member.Name == name;
        }
        if (!listed) {
            Reject(std::string(path) + " has an unknown field");
        }
        // emplace keeps the first value of a repeated name and adds no entry for the repeat, so
        // "name", "name", "size" counts as two and still fails the size check below.
        members.emplace(member.Name, &member.Value);
    }
    if (members.size() < allowed.size()) {
        Reject(std::string(path) + " is missing a field");
    }
    return members;
}

// A null pattern accepts any string, leaving further checks to the caller. The message names the
// field but does not quote its value.
std::string ReleaseManifest::RequireString(const json::Value& value, std::string_view name,
                                           const ManifestPattern* pattern) {
    if (!value.IsString()) {
        Reject(std::string(name) + " is not a string");
    }
    std::string text = value.AsString();
    if (pattern != nullptr && !pattern->Matches(text)) {
        Reject(std::string(name) + " has an invalid form");
    }
    return text;
}

// The digest's field name is part of the allowed set, so a stub entry with "sha512" in place of
// "sha256" is refused as having an unknown field.
ManifestFile ReleaseManifest::ReadFile(const json::Value& value, std::string_view key,
                                       std::string_view digestMember,
                                       const ManifestPattern& digestPattern,
                                       std::string_view version) {
    const std::string prefix = std::string(key) + ".";
    const Members members =
        RequireObject(value, "files." + std::string(key), {"name", digestMember, "size"});

    std::string name = RequireString(*members.at("name"), prefix + "name",
                                     &ManifestPatterns::Get().FileNamePattern);
    // The full version, suffix included, may stand anywhere in the name, as 1.4.0 does in
    // "app-1.4.0-full.bin".
    if (name.find(version) == std::string::npos) {
        Reject(prefix + "name does not carry the version");
    }

    std::string digest = RequireString(*members.at(digestMember),
                                       prefix + std::string(digestMember), &digestPattern);

    const std::optional<std::int64_t> size = ReadExactInteger<std::int64_t>(*members.at("size"));
    // The empty case is tested first, so the dereferences are valid. 2147483648 is still accepted,
    // 2147483649 is not.
    if (!size || *size < 1 || *size > kMaxFileSize) {
        Reject(prefix + "size out of range");
    }
    return ManifestFile{.Name = std::move(name), .Digest = std::move(digest), .Size = *size};
}

// Compares part by part as numbers, so 1.10.0 is newer than 1.9.0, which text order would reverse.
int ReleaseManifest::CompareVersions(std::string_view a, std::string_view b) {
    const auto left = ParseVersionCore(a);
    const auto right = ParseVersionCore(b);
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}

std::array<std::int32_t, 3> ReleaseManifest::ParseVersionCore(std::string_view version) {
    // "1.4.0-rc.1" is cut to "1.4.0"; without a hyphen, find returns npos and substr keeps the
    // whole text.
    std::string_view core = version.substr(0, version.find('-'));
    std::array<std::int32_t, 3> parts{};
    for (std::int32_t& part : parts) {
        const std::size_t point = core.find('.');
        const std::string_view digits = core.substr(0, point);
        // The pattern allows at most six digits per part, so this cannot overflow.
        (void)std::from_chars(digits.data(), digits.data() + digits.size(), part);
        // "1.4.0" shrinks to "4.0", then "0", then nothing. In the last round npos + 1 would wrap
        // to 0 and remove nothing, hence the separate case.
        core.remove_prefix(point == std::string_view::npos ? core.size() : point + 1);
    }
    return parts;
}

}  // namespace talvo
