/*
 * Follows the chain of headers in a PE file: the DOS header points to the PE signature, the magic
 * after the COFF header picks the 32-bit or 64-bit layout, and that fixes where the directory
 * count and entries lie. Header reads are bounded by the file size taken once at the start. The
 * first failing step ends the walk with its code, and the caller's layout is written only after
 * the last step succeeds.
 */
#include "platform/pe_image.h"

#include <array>
#include <span>

#include "platform/authenticode.h"

namespace talvo::platform {
namespace {

constexpr std::uint64_t kDosHeaderSize = 0x40;
constexpr std::uint64_t kNewHeaderPointer = 0x3C;
constexpr std::uint64_t kCoffHeaderSize = 20;
// The same in PE32 and PE32+, whose fields differ in width only before and after this one.
constexpr std::uint64_t kChecksumInOptionalHeader = 64;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::uint32_t kSecurityDirectory = 4;
constexpr std::uint64_t kDirectoryEntrySize = 8;

// Headers that reach past the end of the file make it something other than PE.
std::uint32_t Read(const FileReader& file, std::uint64_t fileSize, std::uint64_t offset,
                   std::span<std::byte> out) {
    // Testing the offset first keeps the subtraction from wrapping; with 100 bytes in the file, 8
    // bytes at offset 96 are refused because only 4 remain.
    if (offset > fileSize || fileSize - offset < out.size()) {
        return TrustResult::kSubjectFormUnknown;
    }
    return file.ReadAt(offset, out);
}

std::uint16_t Le16(const std::byte* p) noexcept {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                      (std::to_integer<unsigned>(p[1]) << 8U));
}

std::uint32_t Le32(const std::byte* p) noexcept {
    // The upper half is widened before the shift, so it cannot reach the sign bit of an int.
    return static_cast<std::uint32_t>(Le16(p)) | (static_cast<std::uint32_t>(Le16(p + 2)) << 16U);
}

}  // namespace

std::uint32_t ReadPeLayout(const FileReader& file, PeLayout& layout) {
    std::uint64_t size = 0;
    if (const std::uint32_t result = file.Size(size); result != TrustResult::kValid) {
        return result;
    }
    std::array<std::byte, kDosHeaderSize> dos{};
    if (const std::uint32_t result = Read(file, size, 0, dos); result != TrustResult::kValid) {
        return result;
    }
    if (dos[0] != std::byte{'M'} || dos[1] != std::byte{'Z'}) {
        return TrustResult::kSubjectFormUnknown;
    }
    // Held in 64 bits, so adding header sizes to even the largest 32-bit pointer cannot wrap.
    const std::uint64_t peHeader = Le32(&dos[kNewHeaderPointer]);

    // Signature, COFF header, and the optional header's fixed part up to its directories.
    constexpr std::uint64_t kLongestFixedPart = 112;
    std::array<std::byte, 4 + kCoffHeaderSize + 2> coff{};
    if (const std::uint32_t result = Read(file, size, peHeader, coff);
        result != TrustResult::kValid) {
        return result;
    }
    if (coff[0] != std::byte{'P'} || coff[1] != std::byte{'E'} || coff[2] != std::byte{0} ||
        coff[3] != std::byte{0}) {
        return TrustResult::kSubjectFormUnknown;
    }
    const std::uint64_t optionalSize = Le16(&coff[4 + 16]);
    const std::uint64_t optional = peHeader + 4 + kCoffHeaderSize;
    const std::uint16_t magic = Le16(&coff[4 + kCoffHeaderSize]);
    std::uint64_t countOffset = 0;
    if (magic == kMagicPe32) {
        countOffset = 92;
    } else if (magic == kMagicPe32Plus) {
        countOffset = 108;
    } else {
        return TrustResult::kSubjectFormUnknown;
    }
    // The optional header must declare room for the directory count, or the bytes read as the
    // count would belong to whatever follows it.
    if (optionalSize < countOffset + 4) {
        return TrustResult::kSubjectFormUnknown;
    }
    std::array<std::byte, kLongestFixedPart> fixed{};
    if (const std::uint32_t result =
            Read(file, size, optional, std::span(fixed).first(countOffset + 4));
        result != TrustResult::kValid) {
        return result;
    }
    const std::uint32_t directories = Le32(&fixed[countOffset]);
    const std::uint64_t entry =
        optional + countOffset + 4 + kSecurityDirectory * kDirectoryEntrySize;

    // A count of 4 covers entries 0 to 3 only. The declared size must also reach the entry's end:
    // 92 + 4 + 32 + 8 = 136 bytes for PE32, 152 for PE32+.
    if (directories <= kSecurityDirectory ||
        optionalSize < entry - optional + kDirectoryEntrySize) {
        return TrustResult::kNoSignature;
    }
    std::array<std::byte, kDirectoryEntrySize> security{};
    if (const std::uint32_t result = Read(file, size, entry, security);
        result != TrustResult::kValid) {
        return result;
    }
    layout = PeLayout{.FileSize = size,
                      .ChecksumOffset = optional + kChecksumInOptionalHeader,
                      .CertificateEntryOffset = entry,
                      .CertificateTableOffset = Le32(&security[0]),
                      .CertificateTableSize = Le32(&security[4])};
    return TrustResult::kValid;
}

}  // namespace talvo::platform
