#pragma once

#include <openssl/x509_vfy.h>

#include "platform/authenticode.h"
#include "platform/openssl_ptr.h"

namespace talvo::platform {

using TrustStorePtr = OpenSslPtr<X509_STORE, X509_STORE_free>;

// A fresh store of the trusted roots; a bundle that cannot be read trusts nothing.
[[nodiscard]] TrustStorePtr NewTrustStore(const TrustRoots& roots);

}  // namespace talvo::platform
