#include "timestamp_authority.h"

#include <httplib.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>

#include <array>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

#include "code_signing_material.h"

namespace talvo::test {

struct TimestampAuthority::Server {
    const TestCertificate signer;
    const long stampedAt;
    httplib::Server http;
    int port = 0;
    std::atomic<int> requests{0};
    std::thread thread;

    Server(const TestCertificate& certificate, long time) : signer(certificate), stampedAt(time) {}

    // The request's SEQUENCE { type, SEQUENCE { contentType, [0] { OCTET STRING } } }
    // carries the signature value to stamp.
    static std::optional<std::string> SignatureToStamp(const std::string& der) {
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        const unsigned char* end = p + der.size();
        long length = 0;
        int tag = 0;
        int xclass = 0;
        const auto enter = [&]() {
            return (ASN1_get_object(&p, &length, &tag, &xclass, end - p) & 0x80) == 0;
        };
        const auto skip = [&]() {
            if (!enter()) {
                return false;
            }
            p += length;
            return true;
        };
        if (!enter() || !skip() || !enter() || !skip() || !enter() || !enter() ||
            tag != V_ASN1_OCTET_STRING) {
            return std::nullopt;
        }
        return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
    }

    static std::string Base64(const std::string& bytes, bool encode) {
        BIO* base64 = BIO_new(BIO_f_base64());
        BIO* memory = encode ? BIO_new(BIO_s_mem())
                             : BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        BIO* chain = BIO_push(base64, memory);
        std::string out;
        if (encode) {
            BIO_write(chain, bytes.data(), static_cast<int>(bytes.size()));
            (void)BIO_flush(chain);
            char* data = nullptr;
            const long length = BIO_get_mem_data(memory, &data);
            out.assign(data, static_cast<std::size_t>(length));
        } else {
            std::array<char, 4096> buffer{};
            int got = 0;
            while ((got = BIO_read(chain, buffer.data(), static_cast<int>(buffer.size()))) > 0) {
                out.append(buffer.data(), static_cast<std::size_t>(got));
            }
        }
        BIO_free_all(chain);
        return out;
    }

    std::string StampAuthenticode(const std::string& body) const {
        std::string request = Base64(body, false);
        if (request.empty()) {
            // Tolerate a request sent without line breaks.
            std::string wrapped;
            for (std::size_t i = 0; i < body.size(); i += 64) {
                wrapped += body.substr(i, 64) + "\n";
            }
            request = Base64(wrapped, false);
        }
        const auto signature = SignatureToStamp(request);
        if (!signature) {
            return {};
        }
        PKCS7* p7 = PKCS7_sign(nullptr, nullptr, nullptr, nullptr,
                               PKCS7_PARTIAL | PKCS7_BINARY | PKCS7_NOSMIMECAP);
        PKCS7_SIGNER_INFO* info =
            PKCS7_sign_add_signer(p7, signer.Get().Certificate.get(), signer.Get().Key.get(),
                                  EVP_sha256(), PKCS7_BINARY | PKCS7_NOSMIMECAP);
        PKCS7_add_signed_attribute(info, NID_pkcs9_signingTime, V_ASN1_UTCTIME,
                                   ASN1_UTCTIME_set(nullptr, stampedAt));
        BIO* content = BIO_new_mem_buf(signature->data(), static_cast<int>(signature->size()));
        PKCS7_final(p7, content, PKCS7_BINARY);
        BIO_free(content);
        unsigned char* out = nullptr;
        const int length = i2d_PKCS7(p7, &out);
        std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
        OPENSSL_free(out);
        PKCS7_free(p7);
        return Base64(der, true);
    }

    std::string Stamp(const std::string& request) const {
        TS_RESP_CTX* context = TS_RESP_CTX_new();
        TS_RESP_CTX_set_signer_cert(context, signer.Get().Certificate.get());
        TS_RESP_CTX_set_signer_key(context, signer.Get().Key.get());
        ASN1_OBJECT* policy = OBJ_txt2obj("1.3.6.1.4.1.4146.2.3", 1);
        TS_RESP_CTX_set_def_policy(context, policy);
        ASN1_OBJECT_free(policy);
        for (const EVP_MD* md : {EVP_sha1(), EVP_sha256(), EVP_sha384(), EVP_sha512()}) {
            TS_RESP_CTX_add_md(context, md);
        }
        TS_RESP_CTX_set_time_cb(
            context,
            [](TS_RESP_CTX*, void* data, long* seconds, long* micros) {
                *seconds = *static_cast<const long*>(data);
                *micros = 0;
                return 1;
            },
            const_cast<long*>(&stampedAt));
        BIO* in = BIO_new_mem_buf(request.data(), static_cast<int>(request.size()));
        TS_RESP* response = TS_RESP_create_response(context, in);
        BIO_free(in);
        std::string der;
        if (response != nullptr) {
            unsigned char* out = nullptr;
            const int length = i2d_TS_RESP(response, &out);
            if (length > 0) {
                der.assign(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
            }
            OPENSSL_free(out);
            TS_RESP_free(response);
        }
        TS_RESP_CTX_free(context);
        return der;
    }
};

TimestampAuthority::TimestampAuthority(const TestCertificate& signer,
                                       std::chrono::system_clock::time_point stampedAt,
                                       TimestampProtocol protocol)
    : protocol_(protocol),
      server_(std::make_unique<Server>(
          signer, static_cast<long>(std::chrono::system_clock::to_time_t(stampedAt)))) {
    Server& s = *server_;
    s.http.Post("/", [&s, protocol](const httplib::Request& request, httplib::Response& response) {
        ++s.requests;
        if (protocol == TimestampProtocol::Rfc3161) {
            response.set_content(s.Stamp(request.body), "application/timestamp-reply");
        } else {
            response.set_content(s.StampAuthenticode(request.body), "application/octet-stream");
        }
    });
    s.port = s.http.bind_to_any_port("127.0.0.1");
    if (s.port <= 0) {
        throw std::runtime_error("timestamp authority: no port");
    }
    s.thread = std::thread([&s] { s.http.listen_after_bind(); });
}

TimestampAuthority::~TimestampAuthority() {
    server_->http.stop();
    server_->thread.join();
}

std::string TimestampAuthority::Url() const {
    return "http://127.0.0.1:" + std::to_string(server_->port) + "/";
}

int TimestampAuthority::RequestCount() const {
    return server_->requests.load();
}

}  // namespace talvo::test
