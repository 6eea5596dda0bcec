/*
 * Holds an OpenSSL key and an X.509 certificate in owning pointers, whose deleters call the
 * matching OpenSSL free function, next to the two file paths that go with them.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>

#include "code_signing.h"

namespace talvo::test {

struct TestCertificate::Material {
    struct FreeKey {
        void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
    };
    struct FreeCertificate {
        void operator()(X509* cert) const noexcept { X509_free(cert); }
    };
    std::unique_ptr<EVP_PKEY, FreeKey> Key;
    std::unique_ptr<X509, FreeCertificate> Certificate;
    std::filesystem::path CertificatePath;
    std::filesystem::path KeyPath;
};

}  // namespace talvo::test
