#pragma once

#include <string>

namespace talvo::test {

// The smallest well-formed 64-bit Windows executable worth signing: headers, one code
// section holding a single "ret", and an empty certificate-table entry. 1,024 bytes.
[[nodiscard]] std::string MinimalPe();

}  // namespace talvo::test
