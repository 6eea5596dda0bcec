#include "unicode_white_space.h"

#include "talvo/utf8.h"

namespace talvo::internal {
namespace {

// The White_Space property of the Unicode Character Database (PropList.txt).
constexpr bool IsWhiteSpace(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool IsEmptyOrWhiteSpace(std::string_view utf8) noexcept {
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        if (!IsWhiteSpace(DecodeUtf8(utf8, pos))) {
            return false;
        }
    }
    return true;
}

}  // namespace talvo::internal
