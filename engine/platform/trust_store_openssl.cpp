#include <openssl/err.h>

#include "platform/trust_store.h"

namespace talvo::platform {

TrustStorePtr NewTrustStore(const TrustRoots& roots) {
    TrustStorePtr store(Allocated(X509_STORE_new()));
    if (roots.BundlePath) {
        // Failure leaves the store empty, so nothing is trusted.
        X509_STORE_load_file(store.get(), roots.BundlePath->c_str());
    } else {
        X509_STORE_set_default_paths(store.get());
    }
    ERR_clear_error();
    return store;
}

}  // namespace talvo::platform
