/*
 * Finds the RFC 3161 token among a signer's unsigned attributes and returns its time once the
 * token verifies. VerifiedTimestamp takes the token from FindToken, converts its claimed time with
 * SecondsSinceEpoch, and then verifies the token with the chain judged at that same time. A token
 * that is absent, unreadable or fails verification gives no time.
 */
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509_vfy.h>

#include <limits>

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

// szOID_RFC3161_counterSign: the unsigned attribute that carries an RFC 3161 token.
constexpr const char* kRfc3161CounterSignatureOid = "1.3.6.1.4.1.311.3.3.1";

// The first attribute with the wanted type decides, and only its first value is looked at. A null
// attribute stack counts as -1, so the loop does not run. The result is borrowed from signer.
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
    // The null test must come first, because ASN1_TIME_diff takes a null time to mean now.
    if (time == nullptr || ASN1_TIME_diff(&days, &seconds, epoch.get(), time) != 1) {
        return std::nullopt;
    }
    // One day and 3600 seconds give 90000. Widening before the multiplication matters, since 24856
    // days already overflow a 32-bit int.
    return static_cast<std::time_t>(days) * 86400 + seconds;
}

}  // namespace

std::optional<std::time_t> VerifiedTimestamp(const PKCS7_SIGNER_INFO& signer,
                                             STACK_OF(X509) * certificates,
                                             const TrustRoots& roots) {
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
    // Only a claim until the token verifies below.
    const std::optional<std::time_t> stampedAt =
        info ? SecondsSinceEpoch(TS_TST_INFO_get_time(info.get())) : std::nullopt;
    if (!stampedAt) {
        ERR_clear_error();
        return std::nullopt;
    }

    const VerifyContextPtr context(Allocated(TS_VERIFY_CTX_new()));
    TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_SIGNATURE | TS_VFY_DATA | TS_VFY_VERSION);
    // The token stamps the digest of the signature value; the context owns what it is given.
    TS_VERIFY_CTX_set_data(context.get(), Allocated(BIO_new_mem_buf(signer.enc_digest->data,
                                                                    signer.enc_digest->length)));
    TrustStorePtr store = NewTrustStore(roots);
    // TS_RESP_verify_token builds its own chain context from the store, so the time has to be set
    // on the store.
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.get()), *stampedAt);
    // The context frees the store, hence the release.
    TS_VERIFY_CTX_set_store(context.get(), store.release());
    if (certificates != nullptr) {
        // The context also frees this stack, so it gets a new one with each certificate's
        // reference count raised, and the caller's stack stays intact.
        TS_VERIFY_CTX_set_certs(context.get(), Allocated(X509_chain_up_ref(certificates)));
    }
    const bool verified = TS_RESP_verify_token(context.get(), token.get()) == 1;
    ERR_clear_error();
    return verified ? stampedAt : std::nullopt;
}

}  // namespace talvo::platform
