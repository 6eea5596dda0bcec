#include "manifest_pattern.h"

#include <string>

#include "talvo/errors.h"

namespace talvo::internal {
namespace {

re2::RE2::Options PatternOptions() {
    // Case-sensitive, UTF-8, "^" and "\z" at the ends of the whole text only (RE2 is not
    // multi-line by default); RE2 has no locale, so matching is culture-invariant.
    re2::RE2::Options options;
    options.set_log_errors(false);
    return options;
}

}  // namespace

ManifestPattern::ManifestPattern(std::string_view pattern)
    : re_(re2::StringPiece(pattern.data(), pattern.size()), PatternOptions()) {
    if (!re_.ok()) {
        throw InvalidOperationException("pattern does not compile: " + re_.error());
    }
}

bool ManifestPattern::Matches(std::string_view text) const {
    return re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re_);
}

const ManifestPatterns& ManifestPatterns::Get() {
    static const ManifestPatterns patterns{
        .VersionPattern =
            ManifestPattern(R"(^[0-9]{1,6}\.[0-9]{1,6}\.[0-9]{1,6}(?:-[0-9A-Za-z.-]{1,32})?\z)"),
        .ChannelPattern = ManifestPattern(R"(^[a-z][a-z0-9-]{0,31}\z)"),
        .FileNamePattern = ManifestPattern(R"(^[A-Za-z0-9][A-Za-z0-9._-]{0,127}\z)"),
        .Sha256Pattern = ManifestPattern(R"(^[0-9a-f]{64}\z)"),
        .Sha512Pattern = ManifestPattern(R"(^[0-9a-f]{128}\z)"),
    };
    return patterns;
}

}  // namespace talvo::internal
