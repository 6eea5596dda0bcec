#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <array>

#include "platform/authenticode_timestamp.h"
#include "platform/openssl_ptr.h"
#include "platform/trust_store.h"

namespace talvo::platform {
namespace {

using ObjectPtr = OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using Pkcs7Ptr = OpenSslPtr<PKCS7, PKCS7_free>;
using TstInfoPtr = OpenSslPtr<TS_TST_INFO, TS_TST_INFO_free>;
using VerifyContextPtr = OpenSslPtr<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using TimePtr = OpenSslPtr<ASN1_TIME, ASN1_TIME_free>;
using SignerInfoPtr = OpenSslPtr<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using StoreContextPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using DigestContextPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

void FreeBytes(unsigned char* bytes) noexcept {
    OPENSSL_free(bytes);
}
using OpenSslBytes = OpenSslPtr<unsigned char, FreeBytes>;

// szOID_RFC3161_counterSign: the unsigned attribute that carries an RFC 3161 token.
constexpr const char* kRfc3161CounterSignatureOid = "1.3.6.1.4.1.311.3.3.1";

const ASN1_TYPE* FindToken(const PKCS7_SIGNER_INFO& signer) {
    const ObjectPtr wanted(Allocated(OBJ_txt2obj(kRfc3161CounterSignatureOid, 1)));
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(signer.unauth_attr); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(signer.unauth_attr, i);
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), wanted.get()) == 0) {
            const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
            return value != nullptr && value->type == V_ASN1_SEQUENCE ? value : nullptr;
        }
    }
    return nullptr;
}

std::optional<std::time_t> SecondsSinceEpoch(const ASN1_GENERALIZEDTIME* time) {
    const TimePtr epoch(Allocated(ASN1_TIME_set(nullptr, 0)));
    int days = 0;
    int seconds = 0;
    if (time == nullptr || ASN1_TIME_diff(&days, &seconds, epoch.get(), time) != 1) {
        return std::nullopt;
    }
    return static_cast<std::time_t>(days) * 86400 + seconds;
}

std::optional<std::time_t> Rfc3161Time(const PKCS7_SIGNER_INFO& signer,
                                       STACK_OF(X509) * certificates, const TrustRoots& roots) {
    const ASN1_TYPE* tokenValue = FindToken(signer);
    if (tokenValue == nullptr || signer.enc_digest == nullptr) {
        return std::nullopt;
    }
    const ASN1_STRING* tokenDer = tokenValue->value.sequence;
    const unsigned char* der = tokenDer->data;
    const Pkcs7Ptr token(d2i_PKCS7(nullptr, &der, tokenDer->length));
    if (!token || PKCS7_type_is_signed(token.get()) == 0) {
        return std::nullopt;
    }
    const TstInfoPtr info(PKCS7_to_TS_TST_INFO(token.get()));
    const std::optional<std::time_t> stampedAt =
        info ? SecondsSinceEpoch(TS_TST_INFO_get_time(info.get())) : std::nullopt;
    if (!stampedAt) {
        return std::nullopt;
    }

    const VerifyContextPtr context(Allocated(TS_VERIFY_CTX_new()));
    TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_SIGNATURE | TS_VFY_DATA | TS_VFY_VERSION);
    // The token stamps the digest of the signature value; the context owns what it is given.
    TS_VERIFY_CTX_set_data(context.get(), Allocated(BIO_new_mem_buf(signer.enc_digest->data,
                                                                    signer.enc_digest->length)));
    TrustStorePtr store = NewTrustStore(roots);
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.get()), *stampedAt);
    TS_VERIFY_CTX_set_store(context.get(), store.release());
    if (certificates != nullptr) {
        TS_VERIFY_CTX_set_certs(context.get(), Allocated(X509_chain_up_ref(certificates)));
    }
    return TS_RESP_verify_token(context.get(), token.get()) == 1 ? stampedAt : std::nullopt;
}

bool IsAcceptedDigest(const EVP_MD* md) noexcept {
    const int type = md == nullptr ? NID_undef : EVP_MD_get_type(md);
    return type == NID_sha1 || type == NID_sha256 || type == NID_sha384 || type == NID_sha512;
}

// The authority's certificate must list the time-stamping usage; its chain leads to roots
// at the stamped time.
bool IsTrustedAuthority(X509& authority, STACK_OF(X509) * certificates, const TrustRoots& roots,
                        std::time_t at) {
    if ((X509_get_extension_flags(&authority) & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(&authority) & XKU_TIMESTAMP) == 0) {
        return false;
    }
    const TrustStorePtr store = NewTrustStore(roots);
    const StoreContextPtr context(Allocated(X509_STORE_CTX_new()));
    if (X509_STORE_CTX_init(context.get(), store.get(), &authority, certificates) != 1) {
        throw std::bad_alloc();
    }
    X509_STORE_CTX_set_time(context.get(), 0, at);
    return X509_verify_cert(context.get()) == 1;
}

// The older Authenticode countersignature: a PKCS#9 counter-signer whose message digest
// covers signer's signature value, signed by an authority among certificates, dated by
// its signing-time attribute.
std::optional<std::time_t> CounterSignatureTime(const PKCS7_SIGNER_INFO& signer,
                                                STACK_OF(X509) * certificates,
                                                const TrustRoots& roots) {
    const ASN1_TYPE* value = PKCS7_get_attribute(&signer, NID_pkcs9_countersignature);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE || certificates == nullptr ||
        signer.enc_digest == nullptr) {
        return std::nullopt;
    }
    const unsigned char* der = value->value.sequence->data;
    const SignerInfoPtr counter(
        d2i_PKCS7_SIGNER_INFO(nullptr, &der, value->value.sequence->length));
    if (!counter || counter->issuer_and_serial == nullptr || counter->digest_alg == nullptr ||
        counter->enc_digest == nullptr || counter->auth_attr == nullptr) {
        return std::nullopt;
    }
    X509* authority = X509_find_by_issuer_and_serial(
        certificates, counter->issuer_and_serial->issuer, counter->issuer_and_serial->serial);
    const EVP_MD* md = EVP_get_digestbyobj(counter->digest_alg->algorithm);
    const ASN1_OCTET_STRING* stated = PKCS7_digest_from_attributes(counter->auth_attr);
    if (authority == nullptr || !IsAcceptedDigest(md) || stated == nullptr) {
        return std::nullopt;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(signer.enc_digest->data, static_cast<std::size_t>(signer.enc_digest->length),
                   digest.data(), &length, md, nullptr) != 1 ||
        static_cast<int>(length) != stated->length ||
        CRYPTO_memcmp(digest.data(), stated->data, length) != 0) {
        return std::nullopt;
    }

    unsigned char* attributes = nullptr;
    const int attributesLength = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(counter->auth_attr),
                                               &attributes, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    const OpenSslBytes encoded(attributes);
    const DigestContextPtr context(Allocated(EVP_MD_CTX_new()));
    if (attributesLength <= 0 ||
        EVP_DigestVerifyInit(context.get(), nullptr, md, nullptr, X509_get0_pubkey(authority)) !=
            1 ||
        EVP_DigestVerify(context.get(), counter->enc_digest->data,
                         static_cast<std::size_t>(counter->enc_digest->length), attributes,
                         static_cast<std::size_t>(attributesLength)) != 1) {
        return std::nullopt;
    }

    const ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
    std::optional<std::time_t> stampedAt;
    if (signingTime != nullptr && signingTime->type == V_ASN1_UTCTIME) {
        stampedAt = SecondsSinceEpoch(signingTime->value.utctime);
    } else if (signingTime != nullptr && signingTime->type == V_ASN1_GENERALIZEDTIME) {
        stampedAt = SecondsSinceEpoch(signingTime->value.generalizedtime);
    }
    if (!stampedAt || !IsTrustedAuthority(*authority, certificates, roots, *stampedAt)) {
        return std::nullopt;
    }
    return stampedAt;
}

}  // namespace

std::optional<std::time_t> VerifiedTimestamp(const PKCS7_SIGNER_INFO& signer,
                                             STACK_OF(X509) * certificates,
                                             const TrustRoots& roots) {
    if (const auto stampedAt = Rfc3161Time(signer, certificates, roots)) {
        return stampedAt;
    }
    return CounterSignatureTime(signer, certificates, roots);
}

}  // namespace talvo::platform
