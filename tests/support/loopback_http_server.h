#pragma once

// A real HTTP/1.1 server on 127.0.0.1 for tests. Each path answers from a script (a fixed
// reply, a sequence of replies, or a handler) or from a folder of files; every request is
// recorded so that a test can check what the client sent. Faults are part of a reply:
// a late header, a body in slow chunks, a stall, an early close, a false length.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace talvo::test {

struct RecordedRequest {
    std::string Method;
    std::string Target;  // as on the request line, query included
    std::string Version;
    std::vector<std::pair<std::string, std::string>> Headers;

    // The first header of that name, ignoring case.
    [[nodiscard]] std::optional<std::string> Header(std::string_view name) const;
    [[nodiscard]] std::string Path() const;  // Target without its query
};

enum class BodyFraming {
    ContentLength,   // "Content-Length" with the body's size (or DeclaredLength)
    Chunked,         // "Transfer-Encoding: chunked"
    CloseDelimited,  // neither; the server closes after the body
};

struct Reply {
    int Status = 200;
    std::vector<std::pair<std::string, std::string>> Headers = {};
    std::string Body = {};
    BodyFraming Framing = BodyFraming::ContentLength;
    // Sent as "Content-Length" instead of the body's real size.
    std::optional<std::int64_t> DeclaredLength = {};
    // Before the status line is sent.
    std::chrono::milliseconds HeaderDelay{0};
    // The body goes out in pieces of this size with Pause between them (0: at once).
    std::size_t ChunkSize = 0;
    std::chrono::milliseconds Pause{0};
    // After this many body bytes the server sends nothing more and holds the connection
    // until the client leaves or the server stops.
    std::optional<std::size_t> StallAfter = {};
    // After this many body bytes the server closes the connection.
    std::optional<std::size_t> CloseAfter = {};

    static Reply Ok(std::string body) { return Reply{.Body = std::move(body)}; }
    static Reply WithStatus(int status) { return Reply{.Status = status}; }
    static Reply Redirect(int status, std::string location) {
        return Reply{.Status = status, .Headers = {{"Location", std::move(location)}}};
    }
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// A PEM certificate chain and key for the HTTPS variant.
struct TlsFiles {
    std::filesystem::path CertificateChain;
    std::filesystem::path PrivateKey;
};

class LoopbackHttpServer {
  public:
    LoopbackHttpServer();  // plain HTTP
    explicit LoopbackHttpServer(const TlsFiles& tls);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    [[nodiscard]] int Port() const noexcept { return port_; }
    // "http://127.0.0.1:<port>" (or https), no trailing slash.
    [[nodiscard]] std::string Origin() const;
    // Origin() + path.
    [[nodiscard]] std::string Url(std::string_view path) const;

    // The same reply to every request for path (the target without its query).
    void Answer(const std::string& path, Reply reply);
    // One reply per request in order; the last one repeats.
    void AnswerInTurn(const std::string& path, std::vector<Reply> replies);
    void Answer(const std::string& path, Handler handler);
    // Serves the files under root below the URL prefix (e.g. "/update/stable/"), with
    // single open or closed byte ranges (206, and 416 beyond the end). Scripted paths win.
    void ServeFolder(const std::filesystem::path& root, const std::string& prefix = "/");
    // Paths nobody scripted answer 404.

    [[nodiscard]] std::vector<RecordedRequest> Requests() const;
    [[nodiscard]] std::vector<RecordedRequest> RequestsFor(std::string_view path) const;
    [[nodiscard]] std::size_t ConnectionCount() const;

    // Waits (at most bound) until count requests have arrived; false when the bound passed
    // first.
    [[nodiscard]] bool WaitForRequests(std::size_t count, std::chrono::milliseconds bound) const;
    // Waits (at most bound) until count replies have reached their stall point; false when
    // the bound passed first.
    [[nodiscard]] bool WaitForStalls(std::size_t count, std::chrono::milliseconds bound) const;

    // A reply that answers a range request from content the way a file server would.
    [[nodiscard]] static Reply RangeReply(const std::string& content,
                                          const std::optional<std::string>& range);

  private:
    struct Route;
    struct Tls;
    void AcceptLoop(std::stop_token stop);
    void Serve(int fd, std::stop_token stop);
    Reply Decide(const RecordedRequest& request);

    int listenFd_ = -1;
    int port_ = 0;
    int wakeFds_[2] = {-1, -1};
    std::unique_ptr<Tls> tls_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<Route>> routes_;
    std::vector<std::pair<std::string, std::filesystem::path>> folders_;
    std::vector<RecordedRequest> requests_;
    std::size_t connections_ = 0;
    std::size_t stalls_ = 0;
    std::vector<std::jthread> workers_;
    std::jthread acceptor_;
};

}  // namespace talvo::test
