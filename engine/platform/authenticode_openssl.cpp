/*
 * Checks the Authenticode signature embedded in a PE file and, when everything holds, returns the
 * signer's subject. VerifyAuthenticode drives the steps: find and parse the PKCS#7 blob, compare
 * the image digest with the signed one, verify the signer's signature, then build the certificate
 * chain at the timestamp's time or at the current time. The helpers report a TrustResult code, and
 * the first one other than kValid ends the check as the answer. ReadSignatureBlob has to run
 * before ImageDigest, because it tests the table bounds that the digest ranges rely on.
 * IndirectData carries the signed digest and its algorithm between the steps.
 */
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>
#include <vector>

#include "platform/authenticode.h"
#include "platform/authenticode_timestamp.h"
#include "platform/file_reader.h"
#include "platform/openssl_ptr.h"
#include "platform/pe_image.h"
#include "platform/trust_store.h"
#include "platform/x500_name.h"

namespace talvo::platform {
namespace {

using Pkcs7Ptr = OpenSslPtr<PKCS7, PKCS7_free>;
using BioPtr = OpenSslPtr<BIO, BIO_free_all>;
using DigestContextPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using StoreContextPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using DigestInfoPtr = OpenSslPtr<X509_SIG, X509_SIG_free>;
using ObjectPtr = OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

// WIN_CERTIFICATE: dwLength, wRevision, wCertificateType, then the certificate.
constexpr std::size_t kWinCertificateHeader = 8;
constexpr std::uint16_t kCertificateTypePkcsSignedData = 0x0002;
constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
// The digest reads the image in pieces of this size: bounded memory for any file size.
constexpr std::size_t kDigestChunk = 1U << 20U;

// Leaves the thread's OpenSSL error queue empty whichever way a check ends, so one
// file's failure never shows up in the next caller's diagnostics.
struct ErrorQueueGuard {
    ErrorQueueGuard() = default;
    ~ErrorQueueGuard() { ERR_clear_error(); }
    ErrorQueueGuard(const ErrorQueueGuard&) = delete;
    ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;
};

// Requires at least four bytes. Walking from index 3 down to 0 puts the last byte highest: 78 56
// 34 12 gives 0x12345678 on any host byte order.
std::uint32_t Le32(std::span<const std::byte> p) noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) {
        value = (value << 8U) | std::to_integer<std::uint32_t>(p[i]);
    }
    return value;
}

// The PKCS#7 blob of the first certificate entry, or the reason there is none.
std::uint32_t ReadSignatureBlob(const FileReader& file, const PeLayout& layout,
                                std::vector<std::byte>& blob) {
    // Held in 64 bits, so adding the entry header's size to the offset below cannot wrap.
    const std::uint64_t offset = layout.CertificateTableOffset;
    const std::uint64_t size = layout.CertificateTableSize;
    if (offset == 0 || size == 0) {
        return TrustResult::kNoSignature;
    }
    // The table must lie inside the file and after the headers the digest reads.
    if (offset < layout.CertificateEntryOffset + 8 || offset > layout.FileSize ||
        layout.FileSize - offset < size || size < kWinCertificateHeader) {
        // The remaining room is computed only once offset is known not to pass FileSize, so the
        // subtraction cannot wrap. In a file of 1000 bytes with the table at 900, a size of 100
        // passes and 101 does not.
        return TrustResult::kNoSignature;
    }
    std::array<std::byte, kWinCertificateHeader> header{};
    if (const std::uint32_t result = file.ReadAt(offset, header); result != TrustResult::kValid) {
        return result;
    }
    const std::uint32_t length = Le32(header);
    const auto type = static_cast<std::uint16_t>(std::to_integer<unsigned>(header[6]) |
                                                 (std::to_integer<unsigned>(header[7]) << 8U));
    // The entry's own length field comes from the file, so it is bounded from both sides: below 8
    // the subtraction that sizes the blob would wrap, above size the read would leave the table.
    if (length < kWinCertificateHeader || length > size || type != kCertificateTypePkcsSignedData) {
        return TrustResult::kNoSignature;
    }
    // length includes the header: an entry of 1008 bytes holds a blob of 1000.
    blob.resize(length - kWinCertificateHeader);
    return file.ReadAt(offset + kWinCertificateHeader, blob);
}

// The Authenticode image digest: the whole file except the checksum field, the
// certificate table's directory entry and the table itself.
std::uint32_t ImageDigest(const FileReader& file, const PeLayout& layout, const EVP_MD* md,
                          std::vector<unsigned char>& digest) {
    const DigestContextPtr context(Allocated(EVP_MD_CTX_new()));
    // The caller passes a digest that IsAcceptedDigest let through, so a failed set-up is treated
    // as a lack of memory and not as a property of the file.
    if (EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
        throw std::bad_alloc();
    }
    const std::uint64_t tableEnd =
        static_cast<std::uint64_t>(layout.CertificateTableOffset) + layout.CertificateTableSize;
    // Half-open ranges in file order. With the checksum at 216, the directory entry at 280 and a
    // table of 1000 bytes at 5000 in a file of 6000, the digest covers 0-216, 220-280 and
    // 288-5000; the last range, 6000-6000, is empty and reads nothing. Bytes that follow the table
    // do count.
    const std::array<std::pair<std::uint64_t, std::uint64_t>, 4> ranges = {{
        {0, layout.ChecksumOffset},
        {layout.ChecksumOffset + 4, layout.CertificateEntryOffset},
        {layout.CertificateEntryOffset + 8, layout.CertificateTableOffset},
        {tableEnd, layout.FileSize},
    }};
    std::vector<std::byte> chunk(kDigestChunk);
    for (const auto& [begin, end] : ranges) {
        for (std::uint64_t at = begin; at < end;) {
            // The minimum is taken in 64 bits before narrowing, so a range larger than size_t
            // still yields a correct piece.
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(end - at, chunk.size()));
            const std::span<std::byte> piece(chunk.data(), count);
            if (const std::uint32_t result = file.ReadAt(at, piece);
                result != TrustResult::kValid) {
                return result;
            }
            EVP_DigestUpdate(context.get(), piece.data(), piece.size());
            at += count;
        }
    }
    digest.resize(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    digest.resize(length);
    return TrustResult::kValid;
}

// A null md, which is what an algorithm unknown to OpenSSL looks up to, becomes NID_undef and is
// refused like MD5 or any other digest outside these four.
bool IsAcceptedDigest(const EVP_MD* md) noexcept {
    const int type = md == nullptr ? NID_undef : EVP_MD_get_type(md);
    return type == NID_sha1 || type == NID_sha256 || type == NID_sha384 || type == NID_sha512;
}

// The signed content: SpcIndirectDataContent, whose content octets (without the outer
// SEQUENCE header) are what the signer's message digest covers.
struct IndirectData {
    // A view into the parsed PKCS7 structure, valid only while that structure lives.
    std::span<const unsigned char> ContentOctets;
    const EVP_MD* Digest = nullptr;
    // The digest the signature claims for the file, not one computed from it.
    std::vector<unsigned char> ImageDigest;
};

// Requires signature.d.sign to be set, which the caller tests first. data is complete only when
// the result is kValid.
std::uint32_t ReadIndirectData(const PKCS7& signature, IndirectData& data) {
    const PKCS7* content = signature.d.sign->contents;
    if (content == nullptr || content->type == nullptr) {
        return TrustResult::kBadEncoding;
    }
    // The 1 makes OpenSSL read the text as a dotted number only, never as an object name.
    const ObjectPtr expected(Allocated(OBJ_txt2obj(kSpcIndirectDataOid, 1)));
    if (OBJ_cmp(content->type, expected.get()) != 0 || content->d.other == nullptr ||
        content->d.other->type != V_ASN1_SEQUENCE) {
        return TrustResult::kBadEncoding;
    }
    // The type test above must come first, since value is a union. For a SEQUENCE the string holds
    // the whole encoding, header included, so the header still has to be stepped over.
    const ASN1_STRING* sequence = content->d.other->value.sequence;
    const unsigned char* cursor = sequence->data;
    long length = 0;
    int tag = 0;
    int xclass = 0;
    const int flags = ASN1_get_object(&cursor, &length, &tag, &xclass, sequence->length);
    // ASN1_get_object sets 0x80 on an error and the lowest bit for an indefinite length. Demanding
    // exactly V_ASN1_CONSTRUCTED (0x20) therefore also refuses 0x21, for which length would not
    // give the real extent.
    if ((flags & 0x80) != 0 || flags != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE ||
        xclass != V_ASN1_UNIVERSAL) {
        return TrustResult::kBadEncoding;
    }
    data.ContentOctets = {cursor, static_cast<std::size_t>(length)};

    // SpcAttributeTypeAndOptionalValue, skipped; then DigestInfo.
    const unsigned char* inner = cursor;
    const long innerLength = length;
    long skipped = 0;
    const int first = ASN1_get_object(&inner, &skipped, &tag, &xclass, innerLength);
    if ((first & 0x80) != 0 || first != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE) {
        return TrustResult::kBadEncoding;
    }
    inner += skipped;
    // For 76 content octets whose first element takes 25 with its header, 51 remain, exactly the
    // size of a SHA-256 DigestInfo with NULL parameters.
    const long rest = innerLength - (inner - cursor);
    const unsigned char* digestInfoStart = inner;
    const DigestInfoPtr digestInfo(d2i_X509_SIG(nullptr, &inner, rest));
    // The DigestInfo must end where the content ends; extra octets behind it are refused.
    if (!digestInfo || inner - digestInfoStart != rest) {
        return TrustResult::kBadEncoding;
    }
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* digest = nullptr;
    X509_SIG_get0(digestInfo.get(), &algorithm, &digest);
    const ASN1_OBJECT* algorithmOid = nullptr;
    X509_ALGOR_get0(&algorithmOid, nullptr, nullptr, algorithm);
    data.Digest = EVP_get_digestbyobj(algorithmOid);
    if (!IsAcceptedDigest(data.Digest)) {
        return TrustResult::kBadAlgorithm;
    }
    const unsigned char* bytes = ASN1_STRING_get0_data(digest);
    // Copied, because digest belongs to digestInfo and is freed with it on return. The length is
    // not tested here: a wrong one makes the later vector comparison fail.
    data.ImageDigest.assign(bytes, bytes + ASN1_STRING_length(digest));
    return TrustResult::kValid;
}

// The signer's signature over its attributes, and their message digest over the content.
// Done step by step rather than with PKCS7_verify, which leaks its copy of the content
// when the signature names a digest it cannot set up.
std::uint32_t VerifySignerSignature(PKCS7& signature, PKCS7_SIGNER_INFO& info, X509& signer,
                                    std::span<const unsigned char> content) {
    // The memory BIO reads content in place, so content must outlive the chain.
    BIO* data = Allocated(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    // On success the digest filters sit on top of data and freeing the chain frees both; on
    // failure data still belongs to this function.
    BIO* digests = PKCS7_dataInit(&signature, data);
    if (digests == nullptr) {
        BIO_free(data);
        return TrustResult::kBadAlgorithm;
    }
    // From here the chain owns the content.
    const BioPtr chain(digests);
    std::array<unsigned char, 4096> sink{};
    // The filters hash only what is read through them, so the content is drained and thrown away.
    // Without this loop the digest compared below would be that of no data.
    while (BIO_read(chain.get(), sink.data(), static_cast<int>(sink.size())) > 0) {
    }
    if (PKCS7_signatureVerify(chain.get(), &signature, &info, &signer) == 1) {
        return TrustResult::kValid;
    }
    // PKCS7_signatureVerify gives the same failure for a wrong message digest and a wrong
    // signature; only the newest queued error tells them apart.
    const unsigned long error = ERR_peek_last_error();
    if (ERR_GET_LIB(error) == ERR_LIB_PKCS7 && ERR_GET_REASON(error) == PKCS7_R_DIGEST_FAILURE) {
        return TrustResult::kBadDigest;
    }
    return TrustResult::kBadSignature;
}

// Translates OpenSSL's chain error into the provider's code. A certificate that is not valid yet
// shares kExpired, and errors without their own case, such as an issuer that cannot be found,
// become kChaining.
std::uint32_t ChainResult(int error) noexcept {
    switch (error) {
        case X509_V_OK:
            return TrustResult::kValid;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return TrustResult::kExpired;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return TrustResult::kUntrustedRoot;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
            return TrustResult::kCertSignature;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
            return TrustResult::kBasicConstraints;
        case X509_V_ERR_INVALID_PURPOSE:
            return TrustResult::kWrongUsage;
        default:
            return TrustResult::kChaining;
    }
}

// The signer's own certificate must name code signing; a certificate above it that
// limits its usages must allow code signing too.
bool AllowsCodeSigning(STACK_OF(X509) * chain) {
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* certificate = sk_X509_value(chain, i);
        const std::uint32_t usages = X509_get_extended_key_usage(certificate);
        // Tested separately because OpenSSL reports all usage bits set for a certificate without
        // the extension, which would otherwise look like permission.
        const bool listed = (X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) != 0;
        // Index 0 is the signer: no usage list, or one with only "any usage", refuses it. Above
        // it, a missing list or "any usage" is enough, while a list with only server
        // authentication refuses the chain.
        if (i == 0 ? !listed || (usages & XKU_CODE_SIGN) == 0
                   : listed && (usages & (XKU_CODE_SIGN | XKU_ANYEKU)) == 0) {
            return false;
        }
    }
    return true;
}

// The untrusted certificates only help to build the path; the trust anchor comes from the store
// made from roots.
std::uint32_t VerifyChain(const TrustRoots& roots, X509& leaf, STACK_OF(X509) * untrusted,
                          std::optional<std::time_t> at) {
    const TrustStorePtr store = NewTrustStore(roots);
    const StoreContextPtr context(Allocated(X509_STORE_CTX_new()));
    if (X509_STORE_CTX_init(context.get(), store.get(), &leaf, untrusted) != 1) {
        throw std::bad_alloc();
    }
    // With a time given, validity periods are judged at that moment, so a certificate that has
    // expired since signing can still pass. Without one, OpenSSL uses the current time.
    if (at) {
        X509_STORE_CTX_set_time(context.get(), 0, *at);
    }
    if (X509_verify_cert(context.get()) != 1) {
        return ChainResult(X509_STORE_CTX_get_error(context.get()));
    }
    // The chain is borrowed from context and must be examined before context goes out of scope.
    return AllowsCodeSigning(X509_STORE_CTX_get0_chain(context.get())) ? TrustResult::kValid
                                                                       : TrustResult::kWrongUsage;
}

}  // namespace

AuthenticodeAnswer VerifyAuthenticode(NativeFileHandle file, const TrustRoots& roots) {
    // Declared first so that it is destroyed last, after the OpenSSL objects below have been
    // freed.
    const ErrorQueueGuard clearErrors;
    const FileReader reader(file);
    PeLayout layout;
    if (const std::uint32_t result = ReadPeLayout(reader, layout); result != TrustResult::kValid) {
        return {result, std::nullopt};
    }
    std::vector<std::byte> blob;
    if (const std::uint32_t result = ReadSignatureBlob(reader, layout, blob);
        result != TrustResult::kValid) {
        return {result, std::nullopt};
    }
    const auto* der = reinterpret_cast<const unsigned char*>(blob.data());
    // The clamp matters where long has 32 bits, as the blob's size comes from an unsigned 32-bit
    // field. Parsing moves der, not the blob.
    const Pkcs7Ptr signature(
        d2i_PKCS7(nullptr, &der, static_cast<long>(std::min<std::size_t>(blob.size(), LONG_MAX))));
    if (!signature || PKCS7_type_is_signed(signature.get()) == 0 || signature->d.sign == nullptr) {
        return {TrustResult::kBadEncoding, std::nullopt};
    }
    IndirectData indirect;
    if (const std::uint32_t result = ReadIndirectData(*signature, indirect);
        result != TrustResult::kValid) {
        return {result, std::nullopt};
    }
    std::vector<unsigned char> digest;
    // The signature names the digest algorithm, so the signed content has to be read before the
    // image can be hashed.
    if (const std::uint32_t result = ImageDigest(reader, layout, indirect.Digest, digest);
        result != TrustResult::kValid) {
        return {result, std::nullopt};
    }
    // This ties the file to the signed content only. The content itself is still a mere claim
    // until VerifySignerSignature ties it to the signer's key; neither check suffices alone.
    if (digest != indirect.ImageDigest) {
        return {TrustResult::kBadDigest, std::nullopt};
    }

    STACK_OF(PKCS7_SIGNER_INFO)* signerInfos = PKCS7_get_signer_info(signature.get());
    // Exactly one signer is accepted; none and two both end as kNoSigner.
    if (signerInfos == nullptr || sk_PKCS7_SIGNER_INFO_num(signerInfos) != 1) {
        return {TrustResult::kNoSigner, std::nullopt};
    }
    PKCS7_SIGNER_INFO* signerInfo = sk_PKCS7_SIGNER_INFO_value(signerInfos, 0);
    STACK_OF(X509)* certificates = signature->d.sign->cert;
    X509* signer = nullptr;
    if (signerInfo->issuer_and_serial != nullptr && certificates != nullptr) {
        // The certificate found stays owned by signature, so signer is not freed here.
        signer = X509_find_by_issuer_and_serial(certificates, signerInfo->issuer_and_serial->issuer,
                                                signerInfo->issuer_and_serial->serial);
    }
    if (signer == nullptr) {
        return {TrustResult::kNoSignerCertificate, std::nullopt};
    }
    if (const std::uint32_t result =
            VerifySignerSignature(*signature, *signerInfo, *signer, indirect.ContentOctets);
        result != TrustResult::kValid) {
        return {result, std::nullopt};
    }

    // A missing or failed timestamp does not end the check; the chain is then judged at the
    // current time.
    const std::optional<std::time_t> signedAt = VerifiedTimestamp(*signerInfo, certificates, roots);
    if (const std::uint32_t result = VerifyChain(roots, *signer, certificates, signedAt);
        result != TrustResult::kValid) {
        return {result, std::nullopt};
    }
    const X509_NAME* subject = X509_get_subject_name(signer);
    return {TrustResult::kValid,
            subject == nullptr ? std::nullopt : std::optional(FormatX500Name(*subject))};
}

}  // namespace talvo::platform
