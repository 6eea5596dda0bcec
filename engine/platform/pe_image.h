#pragma once

// Where a PE file keeps what Authenticode needs: the checksum field, the certificate
// table's directory entry, and the table itself. Every offset and size is checked
// against the file before use.

#include <cstdint>

#include "platform/file_reader.h"

namespace talvo::platform {

struct PeLayout {
    std::uint64_t FileSize = 0;
    std::uint64_t ChecksumOffset = 0;          // 4 bytes
    std::uint64_t CertificateEntryOffset = 0;  // 8 bytes: table offset and size
    // Both zero when the file has no certificate table; not checked against the file.
    std::uint32_t CertificateTableOffset = 0;
    std::uint32_t CertificateTableSize = 0;
};

// 0 with layout filled in; TRUST_E_SUBJECT_FORM_UNKNOWN for a file that is not PE (or
// whose headers lie outside it); TRUST_E_NOSIGNATURE for a PE whose optional header has
// no certificate-table entry; or a read failure's code.
[[nodiscard]] std::uint32_t ReadPeLayout(const FileReader& file, PeLayout& layout);

}  // namespace talvo::platform
