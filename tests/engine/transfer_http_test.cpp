#include "talvo/transfer_http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "loopback_http_server.h"
#include "platform/http_client.h"
#include "scoped_env.h"
#include "talvo/errors.h"

namespace talvo {
namespace {

using test::BodyFraming;
using test::LoopbackHttpServer;
using test::Reply;
using namespace std::chrono_literals;

AbsoluteUri Uri(const std::string& text) {
    auto uri = AbsoluteUri::TryParse(text);
    if (!uri) {
        throw std::invalid_argument("not an address: " + text);
    }
    return *uri;
}

std::string Text(const std::vector<std::byte>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <class Error, class Call>
std::string MessageOf(Call&& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    ADD_FAILURE() << "no " << typeid(Error).name();
    return {};
}

class TransferHttpTest : public ::testing::Test {
  protected:
    std::vector<std::byte> GetSmall(const std::string& path, std::int32_t cap = 65536,
                                    std::optional<std::chrono::milliseconds> limit = {},
                                    std::stop_token token = {}) {
        return Transfer::GetSmallAsync(client_, Uri(server_.Url(path)), cap, token, limit);
    }

    LoopbackHttpServer server_;
    HttpClient client_ = Transfer::CreateClient();
};

TEST_F(TransferHttpTest, SendsTheClientsHeadersAndReusesOneConnection) {
    server_.Answer("/m", Reply{.Headers = {{"Set-Cookie", "a=1; Path=/"}}, .Body = "x"});
    EXPECT_EQ(Text(GetSmall("/m")), "x");
    EXPECT_EQ(Text(GetSmall("/m")), "x");

    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.Method, "GET");
        EXPECT_EQ(request.Version, "HTTP/1.1");
        EXPECT_EQ(request.Header("User-Agent"), "TalvoSetup/1");
        EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
        EXPECT_EQ(request.Header("Accept-Encoding"), std::nullopt);
        EXPECT_EQ(request.Header("Cookie"), std::nullopt);
        EXPECT_EQ(request.Header("Range"), std::nullopt);
    }
    EXPECT_EQ(server_.ConnectionCount(), 1u);
}

TEST_F(TransferHttpTest, DoesNotDecodeACompressedBody) {
    const std::string gzipped(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x4b\x04\x00\x43\xbe\xb7"
        "\xe8\x01\x00\x00\x00",
        21);
    server_.Answer("/z", Reply{.Headers = {{"Content-Encoding", "gzip"}}, .Body = gzipped});
    EXPECT_EQ(Text(GetSmall("/z")), gzipped);
}

TEST_F(TransferHttpTest, RedirectsAreFollowedByHandWithinTheOrigin) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, Reply>> routes;
        std::string expected;  // the final body, or the ServerException message
        std::size_t requests;
    };
    const std::string o = server_.Origin();
    const Case cases[] = {
        {"three hops, every redirect code",
         {{"/c/a", Reply::Redirect(301, "/d/b")},
          // Relative to /d/b, the address that received it, not to the first one.
          {"/d/b", Reply::Redirect(308, "c")},
          {"/d/c", Reply::Redirect(307, o + "/c/d")},
          {"/c/d", Reply::Ok("done")}},
         "done",
         4},
        {"302 and 303 are followed with a GET",
         {{"/s/a", Reply::Redirect(302, "/s/b")},
          {"/s/b", Reply::Redirect(303, "../s/c?q=1")},
          {"/s/c", Reply::Ok("see other")}},
         "see other",
         3},
        {"a fourth redirect fails even within the origin",
         {{"/f/a", Reply::Redirect(302, "/f/b")},
          {"/f/b", Reply::Redirect(302, "/f/c")},
          {"/f/c", Reply::Redirect(302, "/f/d")},
          {"/f/d", Reply::Redirect(302, "/f/e")},
          {"/f/e", Reply::Ok("never")}},
         "redirect without a target or too many redirects",
         4},
        {"a fourth redirect to another origin fails on the count first",
         {{"/g/a", Reply::Redirect(302, "/g/b")},
          {"/g/b", Reply::Redirect(302, "/g/c")},
          {"/g/c", Reply::Redirect(302, "/g/d")},
          {"/g/d", Reply::Redirect(302, "http://127.0.0.1:1/g/e")}},
         "redirect without a target or too many redirects",
         4},
        {"no Location",
         {{"/n/a", Reply::WithStatus(301)}},
         "redirect without a target or too many redirects",
         1},
        {"empty Location",
         {{"/e/a", Reply::Redirect(301, "")}},
         "redirect without a target or too many redirects",
         1},
        {"another host",
         {{"/h/a",
           Reply::Redirect(302, "http://localhost:" + std::to_string(server_.Port()) + "/h/b")}},
         "redirect to another origin refused",
         1},
        {"another scheme",
         {{"/t/a",
           Reply::Redirect(302, "https://127.0.0.1:" + std::to_string(server_.Port()) + "/t/b")}},
         "redirect to another origin refused",
         1},
        {"another port",
         {{"/p/a", Reply::Redirect(302, "http://127.0.0.1:1/p/b")}},
         "redirect to another origin refused",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [path, reply] : c.routes) {
            server_.Answer(path, reply);
        }
        const std::size_t before = server_.Requests().size();
        const std::string first = c.routes.front().first;
        if (c.expected == "done" || c.expected == "see other") {
            EXPECT_EQ(Text(GetSmall(first)), c.expected);
        } else {
            EXPECT_EQ(MessageOf<ServerException>([&] { (void)GetSmall(first); }), c.expected);
        }
        EXPECT_EQ(server_.Requests().size() - before, c.requests);
    }
}

TEST_F(TransferHttpTest, EveryHopCarriesTheSameHeaders) {
    server_.Answer("/a", Reply::Redirect(307, "/b"));
    server_.Answer("/b", Reply::WithStatus(404));
    auto response = Transfer::SendAsync(client_, Uri(server_.Url("/a")), "bytes=5-",
                                        Transfer::CacheControl::NoCache, {});
    EXPECT_EQ(response.StatusCode(), 404);
    // After a redirect the message still names the path first asked for.
    EXPECT_EQ(MessageOf<ServerException>(
                  [&] { Transfer::EnsureSuccess(response, Uri(server_.Url("/a"))); }),
              "HTTP 404 for /a");
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.Header("Range"), "bytes=5-");
        EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
        EXPECT_EQ(request.Header("User-Agent"), "TalvoSetup/1");
    }
}

TEST_F(TransferHttpTest, StatusesThatAreNoRedirectComeBackUntested) {
    for (const int status : {300, 304, 305, 306, 204, 500}) {
        SCOPED_TRACE(status);
        server_.Answer("/x", Reply{.Status = status, .Headers = {{"Location", "/y"}}});
        auto response = Transfer::SendAsync(client_, Uri(server_.Url("/x?q")), std::nullopt,
                                            Transfer::CacheControl::Default, {});
        EXPECT_EQ(response.StatusCode(), status);
        if (status != 204) {
            EXPECT_EQ(MessageOf<ServerException>(
                          [&] { Transfer::EnsureSuccess(response, Uri(server_.Url("/x?q"))); }),
                      "HTTP " + std::to_string(status) + " for /x");
        }
    }
    EXPECT_TRUE(server_.RequestsFor("/y").empty());
}

TEST_F(TransferHttpTest, TheCapHoldsForDeclaredAndUndeclaredLengths) {
    const std::string full(65536, 'a');
    struct Case {
        std::string name;
        Reply reply;
        bool fits;
    };
    const Case cases[] = {
        {"declared, at the cap", Reply::Ok(full), true},
        {"chunked, at the cap", Reply{.Body = full, .Framing = BodyFraming::Chunked}, true},
        {"chunked, one byte more", Reply{.Body = full + "b", .Framing = BodyFraming::Chunked},
         false},
        {"close-delimited, one byte more",
         Reply{.Body = full + "b", .Framing = BodyFraming::CloseDelimited}, false},
        // Refused before the body is read: this body never comes, so a read would stall.
        {"declared one byte more, body withheld",
         Reply{.Body = full + "b", .DeclaredLength = 65537, .StallAfter = 0}, false},
        {"empty", Reply::Ok(""), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Answer("/doc", c.reply);
        if (c.fits) {
            EXPECT_EQ(Text(GetSmall("/doc", 65536, 10s)), c.reply.Body);
        } else {
            EXPECT_EQ(MessageOf<ServerException>([&] { (void)GetSmall("/doc", 65536, 10s); }),
                      "document larger than 65536 bytes");
        }
    }
}

TEST_F(TransferHttpTest, AStalledReadTimesOutButASteadyOneDoesNot) {
    server_.Answer("/stall", Reply{.Body = "abcdef", .StallAfter = 3});
    EXPECT_THROW((void)GetSmall("/stall", 65536, 300ms), TimeoutException);

    // Ten pieces a fifth of the limit apart: slower in all than one limit, never silent
    // for one.
    server_.Answer("/steady", Reply{.Body = std::string(10, 's'),
                                    .Framing = BodyFraming::Chunked,
                                    .ChunkSize = 1,
                                    .Pause = 200ms});
    EXPECT_EQ(Text(GetSmall("/steady", 65536, 1000ms)), std::string(10, 's'));
}

TEST_F(TransferHttpTest, CancellationEndsASilentReadAtOnce) {
    server_.Answer("/stall", Reply{.Body = "abcdef", .StallAfter = 3});
    std::stop_source stop;
    auto call = std::async(std::launch::async, [&] {
        // A limit the test would time out on: only the token can end this read.
        (void)GetSmall("/stall", 65536, 600s, stop.get_token());
    });
    ASSERT_TRUE(server_.WaitForStalls(1, 10s));
    stop.request_stop();
    EXPECT_THROW(call.get(), OperationCanceledException);
}

TEST_F(TransferHttpTest, CancellationEndsTheWaitForHeaders) {
    server_.Answer("/late", Reply{.Body = "x", .HeaderDelay = 600s});
    std::stop_source stop;
    auto call = std::async(std::launch::async,
                           [&] { (void)GetSmall("/late", 65536, {}, stop.get_token()); });
    ASSERT_TRUE(server_.WaitForRequests(1, 10s));
    stop.request_stop();
    EXPECT_THROW(call.get(), OperationCanceledException);

    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_THROW((void)GetSmall("/late", 65536, {}, cancelled.get_token()),
                 OperationCanceledException);
}

TEST_F(TransferHttpTest, LateHeadersTimeOut) {
    // The product's limit is 20 s; the transport takes it as an argument.
    server_.Answer("/late", Reply{.Body = "x", .HeaderDelay = 600s});
    const auto transport = platform::CreateHttpTransport({});
    EXPECT_THROW((void)transport->Get(server_.Url("/late"), {}, 300ms, {}), TimeoutException);
}

TEST_F(TransferHttpTest, FailuresBelowHttp) {
    int closedPort = 0;
    {
        LoopbackHttpServer gone;
        closedPort = gone.Port();
    }
    EXPECT_THROW((void)Transfer::GetSmallAsync(
                     client_, Uri("http://127.0.0.1:" + std::to_string(closedPort) + "/"), 10, {}),
                 HttpRequestException);

    server_.Answer("/cut", Reply{.Body = std::string(1000, 'c'), .CloseAfter = 10});
    EXPECT_THROW((void)GetSmall("/cut"), IOException);

    // The client stays usable after failures.
    server_.Answer("/ok", Reply::Ok("fine"));
    EXPECT_EQ(Text(GetSmall("/ok")), "fine");
}

}  // namespace
}  // namespace talvo

namespace talvo {
namespace {

TEST(ContentRange, ParsesTheThreeFormsAndNothingElse) {
    struct Case {
        std::string text;
        std::optional<ContentRange> expected;
    };
    const Case cases[] = {
        {"bytes 0-99/100", ContentRange{"bytes", 0, 99, 100}},
        {"bytes */100", ContentRange{"bytes", std::nullopt, std::nullopt, 100}},
        {"bytes 5-9/*", ContentRange{"bytes", 5, 9, std::nullopt}},
        {"Bytes 5-9/10", ContentRange{"Bytes", 5, 9, 10}},
        {"  bytes  5 - 9 / 10 ", ContentRange{"bytes", 5, 9, 10}},
        {"bytes */*", std::nullopt},
        {"bytes 9-5/10", std::nullopt},
        {"bytes 5-10/10", std::nullopt},
        {"bytes -5-9/10", std::nullopt},
        {"bytes 5-9", std::nullopt},
        {"bytes5-9/10", std::nullopt},
        {"bytes 5-9/10 x", std::nullopt},
        {"bytes 99999999999999999999-1/2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ContentRange::TryParse(c.text), c.expected);
    }
}

}  // namespace
}  // namespace talvo

namespace talvo {
namespace {

// Every variable curl may take a proxy from, unset for one scope.
class NoProxyEnvironment {
  public:
    NoProxyEnvironment() {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            unset_.push_back(std::make_unique<test::ScopedEnv>(name, nullptr));
        }
    }

  private:
    std::vector<std::unique_ptr<test::ScopedEnv>> unset_;
};

TEST(TransferProxyTest, RequestsGoThroughTheProxyOfTheEnvironment) {
    test::LoopbackHttpServer proxy;
    const std::string target = "http://127.0.0.1:9/update/manifest.json";
    proxy.Answer(target, test::Reply::Ok("via proxy"));
    const NoProxyEnvironment clean;
    const test::ScopedEnv http("http_proxy", proxy.Origin().c_str());

    const HttpClient client = Transfer::CreateClient();
    const auto body = Transfer::GetSmallAsync(client, *AbsoluteUri::TryParse(target), 100, {});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data()), body.size()), "via proxy");
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Target, target);
    EXPECT_EQ(requests[0].Header("User-Agent"), "TalvoSetup/1");
}

TEST(TransferProxyTest, NoProxyStillSendsItsHostsDirect) {
    const NoProxyEnvironment clean;
    test::LoopbackHttpServer proxy;
    test::LoopbackHttpServer origin;
    origin.Answer("/m", test::Reply::Ok("direct"));
    const std::string address = "http://user:secret@127.0.0.1:" + std::to_string(proxy.Port());
    const test::ScopedEnv http("http_proxy", address.c_str());
    const test::ScopedEnv noProxy("NO_PROXY", "localhost,127.0.0.1");

    const HttpClient client = Transfer::CreateClient();
    EXPECT_EQ(Text(Transfer::GetSmallAsync(client, Uri(origin.Url("/m")), 100, {})), "direct");
    EXPECT_TRUE(proxy.Requests().empty());
}

TEST(TransferProxyTest, CredentialsInTheProxyAddressAnswerWhateverTheProxyAsks) {
    struct Case {
        std::string name;
        // The proxy variables; "@" stands for the scripted proxy's "host:port".
        std::vector<std::pair<const char*, std::string>> environment;
        bool https;
        std::string challenge;  // the proxy's Proxy-Authenticate
        // How the request after the challenge authenticates; none: it is not sent.
        std::optional<std::string> answer;
    };
    const Case cases[] = {
        {"http_proxy, Basic",
         {{"http_proxy", "http://user:pa%20ss@@"}},
         false,
         R"(Basic realm="talvo")",
         "Basic dXNlcjpwYSBzcw=="},
        {"https_proxy, Digest",
         {{"https_proxy", "http://user:secret@@"}},
         true,
         R"(Digest realm="talvo", nonce="n0nce", qop="auth")",
         R"(Digest username="user")"},
        {"HTTPS_PROXY",
         {{"HTTPS_PROXY", "user:secret@@"}},
         true,
         R"(Basic realm="talvo")",
         "Basic dXNlcjpzZWNyZXQ="},
        {"ALL_PROXY when the scheme has none",
         {{"ALL_PROXY", "http://user:secret@@"}},
         false,
         R"(Basic realm="talvo")",
         "Basic dXNlcjpzZWNyZXQ="},
        // The address used is the scheme's, so the credentials of all_proxy do not count.
        {"http_proxy without credentials before all_proxy with them",
         {{"http_proxy", "http://@"}, {"all_proxy", "http://user:secret@@"}},
         false,
         R"(Basic realm="talvo")",
         std::nullopt},
        // No credentials of its own: only the logged-on user's, by Kerberos or NTLM.
        {"no credentials, Basic",
         {{"http_proxy", "http://@"}},
         false,
         R"(Basic realm="talvo")",
         std::nullopt},
        {"no credentials, NTLM", {{"http_proxy", "http://@"}}, false, "NTLM", "NTLM "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LoopbackHttpServer proxy;
        const std::string target = c.https ? "https://127.0.0.1:9/m" : "http://127.0.0.1:9/m";
        // A forwarded GET names the whole address; a tunnel for https names host and port.
        const std::string route = c.https ? "127.0.0.1:9" : target;
        proxy.Answer(route, [&](const test::RecordedRequest& request) {
            if (!request.Header("Proxy-Authorization")) {
                return test::Reply{.Status = 407, .Headers = {{"Proxy-Authenticate", c.challenge}}};
            }
            return c.https ? test::Reply::WithStatus(403) : test::Reply::Ok("via proxy");
        });
        const NoProxyEnvironment clean;
        std::vector<std::unique_ptr<test::ScopedEnv>> environment;
        for (auto [name, address] : c.environment) {
            address.replace(address.find_last_of('@'), 1,
                            "127.0.0.1:" + std::to_string(proxy.Port()));
            environment.push_back(std::make_unique<test::ScopedEnv>(name, address.c_str()));
        }

        const HttpClient client = Transfer::CreateClient();
        const auto fetch = [&] {
            return Text(Transfer::GetSmallAsync(client, Uri(target), 100, {}));
        };
        if (c.https) {
            EXPECT_THROW((void)fetch(), HttpRequestException);
        } else if (c.answer) {
            EXPECT_EQ(fetch(), "via proxy");
        } else {
            EXPECT_THROW((void)fetch(), ServerException);
        }
        const auto requests = proxy.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.front().Header("Proxy-Authorization"), std::nullopt);
        const auto last = requests.back().Header("Proxy-Authorization");
        if (c.answer) {
            EXPECT_THAT(last, testing::Optional(testing::StartsWith(*c.answer)));
        } else {
            EXPECT_EQ(requests.size(), 1u);
        }
    }
}

TEST(TransferProxyTest, FailuresNeverShowTheProxyAddressesCredentials) {
    const NoProxyEnvironment clean;
    int closedPort = 0;
    {
        test::LoopbackHttpServer gone;
        closedPort = gone.Port();
    }
    for (const std::string& address :
         {"http://someone:secret@127.0.0.1:" + std::to_string(closedPort),
          // curl quotes an address it cannot read in its error text.
          std::string("http://someone:secret@127.0.0.1:99999"),
          std::string("gopher://someone:secret@127.0.0.1:1")}) {
        SCOPED_TRACE(address);
        const test::ScopedEnv http("http_proxy", address.c_str());
        const HttpClient client = Transfer::CreateClient();
        const std::string message = MessageOf<HttpRequestException>(
            [&] { (void)Transfer::GetSmallAsync(client, Uri("http://127.0.0.1:9/m"), 100, {}); });
        EXPECT_FALSE(message.empty());
        EXPECT_THAT(message, testing::Not(testing::HasSubstr("secret")));
        EXPECT_THAT(message, testing::Not(testing::HasSubstr("someone")));
    }
}

}  // namespace
}  // namespace talvo
