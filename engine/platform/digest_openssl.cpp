#include <openssl/evp.h>

#include "platform/digest.h"
#include "talvo/errors.h"

namespace talvo::platform {

struct Digest::Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

Digest::Digest(DigestAlgorithm algorithm) : context_(std::make_unique<Context>()) {
    const EVP_MD* md = algorithm == DigestAlgorithm::Sha512 ? EVP_sha512() : EVP_sha256();
    if (context_->context == nullptr || EVP_DigestInit_ex(context_->context, md, nullptr) != 1) {
        throw InvalidOperationException("the digest could not be started");
    }
}

Digest::~Digest() = default;

void Digest::Update(std::span<const std::byte> data) {
    if (EVP_DigestUpdate(context_->context, data.data(), data.size()) != 1) {
        throw InvalidOperationException("the digest could not be computed");
    }
}

std::string Digest::FinishHex() {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->context, value, &length) != 1) {
        throw InvalidOperationException("the digest could not be computed");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(static_cast<std::size_t>(length) * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[value[i] >> 4];
        text += kHex[value[i] & 0x0f];
    }
    return text;
}

}  // namespace talvo::platform
