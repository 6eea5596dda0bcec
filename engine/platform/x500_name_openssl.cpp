/*
 * Turns a decoded certificate name into one line of text. Entries are grouped into relative names
 * in encoded order, each written as a key, an equals sign and a value that is quoted where needed.
 * The groups are then reversed and joined. Quoting comes before joining, so a separator inside a
 * value stays distinct from one between values.
 */
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/openssl_ptr.h"
#include "platform/x500_name.h"

namespace talvo::platform {
namespace {

// The platform's X.500 keys for certificate names, as its documentation lists them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kShortKeys = {{
    {"2.5.4.3", "CN"},
    {"2.5.4.7", "L"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"1.2.840.113549.1.9.1", "E"},
    {"2.5.4.6", "C"},
    {"2.5.4.8", "S"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.12", "T"},
    {"2.5.4.42", "G"},
    {"2.5.4.43", "I"},
    {"2.5.4.4", "SN"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"2.5.4.5", "SERIALNUMBER"},
    {"2.5.4.13", "Description"},
    {"2.5.4.17", "PostalCode"},
    {"2.5.4.18", "POBox"},
    {"2.5.4.20", "Phone"},
    {"2.5.4.24", "X21Address"},
    {"2.5.4.46", "dnQualifier"},
}};

std::string Key(const ASN1_OBJECT& object) {
    // Longest dotted OID text plus margin; OBJ_obj2txt reports the full length.
    std::array<char, 128> dotted{};
    const int length = OBJ_obj2txt(dotted.data(), dotted.size(), &object, 1);
    if (length <= 0) {
        return {};
    }
    std::string oid;
    // The length leaves out the closing NUL, so 127 characters still fit the 128 bytes; from 128
    // on the text was cut and is fetched again.
    if (static_cast<std::size_t>(length) < dotted.size()) {
        oid.assign(dotted.data(), static_cast<std::size_t>(length));
    } else {
        // One byte more for the NUL that OpenSSL writes; the second resize takes it off again.
        oid.resize(static_cast<std::size_t>(length) + 1);
        OBJ_obj2txt(oid.data(), length + 1, &object, 1);
        oid.resize(static_cast<std::size_t>(length));
    }
    for (const auto& [known, key] : kShortKeys) {
        if (oid == known) {
            return std::string(key);
        }
    }
    return "OID." + oid;
}

// A value that is not text (an octet string, a malformed BMP string) is written as "#"
// and its bytes in hexadecimal, as the platform does.
std::string Value(const ASN1_STRING& value) {
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, &value);
    if (length >= 0) {
        // Built from the length, so a NUL inside the value is kept. OpenSSL allocated the buffer,
        // hence OPENSSL_free.
        std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
        OPENSSL_free(utf8);
        return text;
    }
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string text = "#";
    const unsigned char* data = ASN1_STRING_get0_data(&value);
    for (int i = 0; i < ASN1_STRING_length(&value); ++i) {
        // High half first: the byte 0x4F becomes "4F".
        text.push_back(kHex[data[i] >> 4U]);
        text.push_back(kHex[data[i] & 0xFU]);
    }
    return text;
}

bool IsSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string Quoted(std::string value) {
    const bool special = value.find_first_of(",+=\"<>#;\n") != std::string::npos;
    // The empty check must come first, as front() and back() need a character; an empty value
    // stays unquoted.
    const bool padded = !value.empty() && (IsSpace(value.front()) || IsSpace(value.back()));
    if (!special && !padded) {
        return value;
    }
    std::string quoted = "\"";
    // For example, A "B" becomes "A ""B""".
    for (const char c : value) {
        quoted.push_back(c);
        if (c == '"') {
            quoted.push_back('"');
        }
    }
    quoted.push_back('"');
    return quoted;
}

}  // namespace

std::string FormatX500Name(const X509_NAME& name) {
    // Relative names in encoded order, each the attributes written "key=value".
    std::vector<std::vector<std::string>> relativeNames;
    int currentSet = -1;
    for (int i = 0; i < X509_NAME_entry_count(&name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(&name, i);
        const int set = X509_NAME_ENTRY_set(entry);
        // Entries of one relative name stand next to each other with the same set number, so a
        // change of number starts a new group.
        if (relativeNames.empty() || set != currentSet) {
            relativeNames.emplace_back();
            currentSet = set;
        }
        relativeNames.back().push_back(Key(*X509_NAME_ENTRY_get_object(entry)) + "=" +
                                       Quoted(Value(*X509_NAME_ENTRY_get_data(entry))));
    }
    std::string text;
    // Only the groups are reversed; the attributes inside one keep their order. Encoded C=US, then
    // O=A with OU=B, then CN=X gives "CN=X, O=A + OU=B, C=US".
    std::reverse(relativeNames.begin(), relativeNames.end());
    for (const auto& rdn : relativeNames) {
        text += text.empty() ? "" : ", ";
        for (std::size_t j = 0; j < rdn.size(); ++j) {
            text += (j == 0 ? "" : " + ") + rdn[j];
        }
    }
    // A name without entries gives an empty string.
    return text;
}

}  // namespace talvo::platform
