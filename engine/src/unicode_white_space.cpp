/*
 * Decodes one code point at a time and stops at the first that is not white space; DecodeUtf8
 * moves pos forward on each call, which ends the loop.
 */
#include "unicode_white_space.h"

#include "talvo/utf8.h"

namespace talvo::internal {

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
