/*
 * Fetches a small body from an HTTPS server on this machine and checks that the request succeeds
 * only when the client was given the extra CA and the address carries the expected host name.
 */
#include <gtest/gtest.h>

#include "loopback_http_server.h"
#include "talvo/errors.h"
#include "talvo/transfer_http.h"
#include "temp_dir.h"
#include "test_certificates.h"

namespace talvo {
namespace {

TEST(TransferHttpsTest, VerifiesTheServerCertificateAndItsName) {
    const test::TempDir folder;
    const auto certificates = test::MakeTestCertificates(folder.Path());
    test::LoopbackHttpServer server(certificates.Server);
    server.Answer("/m", test::Reply::Ok("secret"));
    const auto address = *AbsoluteUri::TryParse(server.Url("/m"));

    const HttpClient trusting = Transfer::CreateClient({.ExtraCaFile = certificates.CaFile});
    const auto body = Transfer::GetSmallAsync(trusting, address, 100, {});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data()), body.size()), "secret");

    // The system's store alone does not know the test CA.
    const HttpClient plain = Transfer::CreateClient();
    EXPECT_THROW((void)Transfer::GetSmallAsync(plain, address, 100, {}), HttpRequestException);

    // A trusted certificate for another name is refused too.
    const auto otherName =
        *AbsoluteUri::TryParse("https://localhost:" + std::to_string(server.Port()) + "/m");
    // Same client, port and path as in the request that succeeded; the host name is what changes,
    // so knowing the CA is not enough.
    EXPECT_THROW((void)Transfer::GetSmallAsync(trusting, otherName, 100, {}), HttpRequestException);
}

}  // namespace
}  // namespace talvo
