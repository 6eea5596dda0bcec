/*
 * Answers time-stamp requests over loopback HTTP, signing replies with the given certificate
 * through OpenSSL's TS functions. The constructor registers the POST handler, binds a port and
 * then starts the listening thread. A request passes from the handler to Stamp, which makes a new
 * response context for it, so concurrent requests share just the constant signer and time and the
 * atomic counter. The destructor stops the server before it joins the thread.
 */
#include "timestamp_authority.h"

#include <httplib.h>
#include <openssl/objects.h>
#include <openssl/ts.h>

#include <atomic>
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

    // Returns the DER bytes of the response, or an empty string if no response is created or its
    // encoding fails.
    std::string Stamp(const std::string& request) const {
        TS_RESP_CTX* context = TS_RESP_CTX_new();
        TS_RESP_CTX_set_signer_cert(context, signer.Get().Certificate.get());
        TS_RESP_CTX_set_signer_key(context, signer.Get().Key.get());
        ASN1_OBJECT* policy = OBJ_txt2obj("1.3.6.1.4.1.4146.2.3", 1);
        TS_RESP_CTX_set_def_policy(context, policy);
        // The context keeps its own duplicate of the policy object, so this one is freed here.
        ASN1_OBJECT_free(policy);
        for (const EVP_MD* md : {EVP_sha1(), EVP_sha256(), EVP_sha384(), EVP_sha512()}) {
            TS_RESP_CTX_add_md(context, md);
        }
        // The callback replaces the system clock with stampedAt; its return value of 1 means
        // success.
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
            // With a null out pointer, i2d allocates the buffer itself, hence the OPENSSL_free
            // below.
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
                                       std::chrono::system_clock::time_point stampedAt)
    : server_(std::make_unique<Server>(
          signer, static_cast<long>(std::chrono::system_clock::to_time_t(stampedAt)))) {
    Server& s = *server_;
    s.http.Post("/", [&s](const httplib::Request& request, httplib::Response& response) {
        ++s.requests;
        response.set_content(s.Stamp(request.body), "application/timestamp-reply");
    });
    // Binding here, before the thread starts, makes Url valid once construction ends, and a failed
    // bind throws with no thread to join.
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
