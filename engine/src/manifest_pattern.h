#pragma once

// The five fixed text patterns of the release manifest, compiled once per process.

#include <re2/re2.h>

#include <string_view>

namespace talvo::internal {

// A whole-text match against one fixed pattern. RE2 matches in time linear in the text
// and never backtracks, so no input can make a match run long; that is why there is no
// match time limit to configure. A compiled RE2 is immutable and safe to share between
// threads.
class ManifestPattern {
  public:
    explicit ManifestPattern(std::string_view pattern);
    ManifestPattern(const ManifestPattern&) = delete;
    ManifestPattern& operator=(const ManifestPattern&) = delete;

    [[nodiscard]] bool Matches(std::string_view text) const;

  private:
    re2::RE2 re_;
};

struct ManifestPatterns {
    ManifestPattern VersionPattern;
    ManifestPattern ChannelPattern;
    ManifestPattern FileNamePattern;
    ManifestPattern Sha256Pattern;
    ManifestPattern Sha512Pattern;

    // Built on first use, once even when several threads get here together.
    [[nodiscard]] static const ManifestPatterns& Get();
};

}  // namespace talvo::internal
