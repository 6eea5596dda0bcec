/*
 * Compares two addresses by scheme, by host without regard to ASCII case, and by port; path and
 * query play no part.
 */
#include "talvo/transfer_same_origin.h"

#include "talvo/ascii.h"

namespace talvo::Transfer {

bool SameOrigin(const AbsoluteUri& a, const AbsoluteUri& b) noexcept {
    return a.Scheme() == b.Scheme() && internal::EqualsIgnoringAsciiCase(a.Host(), b.Host()) &&
           a.Port() == b.Port();
}

}  // namespace talvo::Transfer
