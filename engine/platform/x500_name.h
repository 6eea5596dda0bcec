#pragma once

#include <string>

using X509_NAME = struct X509_name_st;

namespace talvo::platform {

// The name as the Windows certificate store writes it in its X.500 form with the reverse
// flag: relative names last-encoded first, joined by ", "; the values of a multi-valued
// name joined by " + "; the platform's X.500 keys (CN, L, O, OU, E, C, S, STREET, T, G,
// I, SN, DC, SERIALNUMBER, Description, PostalCode, POBox, Phone, X21Address,
// dnQualifier) or else "OID." and the dotted OID; a value in double quotes, inner quotes
// doubled, when it holds a separator, a quote or white space at either end. UTF-8.
[[nodiscard]] std::string FormatX500Name(const X509_NAME& name);

}  // namespace talvo::platform
