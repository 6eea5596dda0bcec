#include "talvo/transfer_same_origin.h"

#include <algorithm>

namespace talvo::Transfer {
namespace {

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return std::ranges::equal(a, b, [&](char x, char y) {
        return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
    });
}

}  // namespace

bool SameOrigin(const AbsoluteUri& a, const AbsoluteUri& b) noexcept {
    return a.Scheme() == b.Scheme() && EqualsIgnoringAsciiCase(a.Host(), b.Host()) &&
           a.Port() == b.Port();
}

}  // namespace talvo::Transfer
