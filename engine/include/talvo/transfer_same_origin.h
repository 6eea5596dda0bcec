#pragma once

#include "talvo/absolute_uri.h"

// The HTTP layer's operations live in namespace talvo::Transfer, spread over headers
// named transfer_*.h; this one holds the address rule that the trust policy shares.
namespace talvo::Transfer {

// Scheme (exact), host (ignoring case) and port (default filled in) agree.
[[nodiscard]] bool SameOrigin(const AbsoluteUri& a, const AbsoluteUri& b) noexcept;

}  // namespace talvo::Transfer
