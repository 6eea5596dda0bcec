/*
 * Builds a 64-bit Windows executable in memory by writing header fields into a zero-filled string.
 * The offset of each header is computed from the one before it. Whatever is not written stays
 * zero, which is how the data directories, the certificate table among them, come out empty.
 */
#include "minimal_pe.h"

#include <cstdint>

namespace talvo::test {
namespace {

// Writes the low width bytes of value, lowest byte first, as PE fields require: 0x8664 with width
// 2 becomes 64 86. The caller must keep offset + width inside the image.
void Put(std::string& image, std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        image[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFFU);
    }
}

}  // namespace

std::string MinimalPe() {
    constexpr std::size_t kFileAlignment = 0x200;
    constexpr std::size_t kPeHeader = 0x40;
    // 64 + 4 bytes of signature + 20 bytes of file header = 88.
    constexpr std::size_t kOptional = kPeHeader + 4 + 20;
    // 112 bytes of fixed PE32+ fields plus 16 data directories of 8 bytes each; it must agree with
    // NumberOfRvaAndSizes below.
    constexpr std::size_t kOptionalSize = 240;
    // 88 + 240 = 328, and the 40-byte section header ends at 368, within the 512 bytes of headers.
    constexpr std::size_t kSection = kOptional + kOptionalSize;
    std::string image(2 * kFileAlignment, '\0');

    image[0] = 'M';
    image[1] = 'Z';
    Put(image, 0x3C, kPeHeader, 4);
    // The explicit length keeps the two zero bytes; without it the replacement would be two
    // characters long and shift everything behind it.
    image.replace(kPeHeader, 4, std::string("PE\0\0", 4));
    Put(image, kPeHeader + 4, 0x8664, 2);          // Machine: x64
    Put(image, kPeHeader + 6, 1, 2);               // NumberOfSections
    Put(image, kPeHeader + 20, kOptionalSize, 2);  // SizeOfOptionalHeader
    Put(image, kPeHeader + 22, 0x22, 2);           // executable, large-address aware

    Put(image, kOptional + 0, 0x20B, 2);            // PE32+
    Put(image, kOptional + 4, kFileAlignment, 4);   // SizeOfCode
    Put(image, kOptional + 16, 0x1000, 4);          // AddressOfEntryPoint
    Put(image, kOptional + 20, 0x1000, 4);          // BaseOfCode
    Put(image, kOptional + 24, 0x140000000, 8);     // ImageBase
    Put(image, kOptional + 32, 0x1000, 4);          // SectionAlignment
    Put(image, kOptional + 36, kFileAlignment, 4);  // FileAlignment
    Put(image, kOptional + 40, 6, 2);               // MajorOperatingSystemVersion
    Put(image, kOptional + 48, 6, 2);               // MajorSubsystemVersion
    // One 0x1000 page for the headers plus one for the section, as sizes in memory round up to
    // SectionAlignment.
    Put(image, kOptional + 56, 0x2000, 4);          // SizeOfImage
    Put(image, kOptional + 60, kFileAlignment, 4);  // SizeOfHeaders
    Put(image, kOptional + 68, 3, 2);               // Subsystem: console
    Put(image, kOptional + 70, 0x8160, 2);          // DllCharacteristics
    Put(image, kOptional + 72, 0x100000, 8);        // SizeOfStackReserve
    Put(image, kOptional + 80, 0x1000, 8);          // SizeOfStackCommit
    Put(image, kOptional + 88, 0x100000, 8);        // SizeOfHeapReserve
    Put(image, kOptional + 96, 0x1000, 8);          // SizeOfHeapCommit
    Put(image, kOptional + 108, 16, 4);             // NumberOfRvaAndSizes

    image.replace(kSection, 5, ".text");
    Put(image, kSection + 8, 1, 4);                // VirtualSize
    Put(image, kSection + 12, 0x1000, 4);          // VirtualAddress
    Put(image, kSection + 16, kFileAlignment, 4);  // SizeOfRawData
    Put(image, kSection + 20, kFileAlignment, 4);  // PointerToRawData
    Put(image, kSection + 36, 0x60000020, 4);      // code, execute, read

    // File offset 0x200 is loaded at 0x1000, the entry point.
    image[kFileAlignment] = static_cast<char>(0xC3);  // ret
    return image;
}

}  // namespace talvo::test
