#pragma once

#include <string>

using X509_NAME = struct X509_name_st;

namespace talvo::platform {

// The name as the Windows certificate store writes it in its X.500 form with the reverse
// flag: relative names last-encoded first, joined by ", "; the values of a multi-valued
// name joined by " + "; short keys (CN, O, OU, L, S, C, E, STREET, DC, T, G, SN,
// SERIALNUMBER) or else the dotted OID; a value in double quotes, inner quotes doubled,
// when it holds a separator, a quote or white space at either end. UTF-8.
[[nodiscard]] std::string FormatX500Name(const X509_NAME& name);

}  // namespace talvo::platform
