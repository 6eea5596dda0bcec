// Reads the input as distinguished-name text and as a publisher entry matched against
// itself. Nothing may crash, everything read must come out as well-formed UTF-8, and an
// entry with attributes always matches its own text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "talvo/distinguished_name.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool IsWellFormedUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0x80) {
            return false;
        }
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0U) != 0x80U) {
                return false;
            }
        }
        // Surrogates must have been replaced.
        Check(!(lead == 0xED && static_cast<unsigned char>(text[i + 1]) >= 0xA0));
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto attributes = talvo::DistinguishedName::Parse(input);
    for (const auto& [key, value] : attributes) {
        Check(IsWellFormedUtf8(key));
        Check(IsWellFormedUtf8(value));
    }
    const bool matchesItself = talvo::DistinguishedName::Matches(input, input);
    Check(attributes.empty() || matchesItself);
    (void)talvo::DistinguishedName::TryParseHex(input.substr(0, 32));
    return 0;
}
