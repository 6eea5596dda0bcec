/*
 * Runs a small HTTP/1.1 server on a loopback port, with one thread that accepts and one thread per
 * connection. A connection thread reads a request head, has it recorded and matched to a scripted
 * route or a folder, then writes the reply with the delays, stalls or cuts it asks for. mutex_
 * guards the routes, folders, recorded requests, counters and worker list, and changed_ wakes
 * tests that wait on the counts. One byte written to the wake pipe, and never read back, ends the
 * polls of the acceptor and the connections, so the destructor can join them before it closes the
 * descriptors.
 */
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace talvo::test {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        // tolower is undefined for negative values, so a char is made unsigned first.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

const char* ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

bool HasHeader(const Reply& reply, std::string_view name) {
    return std::ranges::any_of(reply.Headers,
                               [&](const auto& h) { return EqualsIgnoringCase(h.first, name); });
}

// Parses "bytes=N-" or "bytes=N-M"; none for anything else.
std::optional<std::pair<std::size_t, std::optional<std::size_t>>> ParseRange(
    const std::string& value) {
    // Passing 0 as the start position makes rfind a plain prefix test.
    if (value.rfind("bytes=", 0) != 0) {
        return std::nullopt;
    }
    const std::string wanted = value.substr(6);
    const auto dash = wanted.find('-');
    // A dash at position 0 is the suffix form, such as "bytes=-500". It counts as unparsed, so
    // RangeReply answers it with the whole content.
    if (dash == std::string::npos || dash == 0) {
        return std::nullopt;
    }
    try {
        const std::size_t first = std::stoull(wanted.substr(0, dash));
        // "bytes=5-" has its dash at index 1 of a two-character rest, so the end stays empty;
        // "bytes=0-99" gives 0 and 99.
        if (dash + 1 == wanted.size()) {
            return std::pair{first, std::optional<std::size_t>{}};
        }
        // stoull throws both for text without leading digits and for a number that is too large;
        // either way the range counts as unparsed.
        return std::pair{first, std::optional<std::size_t>{std::stoull(wanted.substr(dash + 1))}};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : Headers) {
        if (EqualsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::string RecordedRequest::Path() const {
    return Target.substr(0, Target.find('?'));
}

// What one path answers. An empty handler means the scripted replies are used, and next is the
// index of the one to send; it is shared by all connections and changes only under mutex_.
struct LoopbackHttpServer::Route {
    std::vector<Reply> replies;
    std::size_t next = 0;
    Handler handler;
};

struct LoopbackHttpServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() { SSL_CTX_free(context); }
};

namespace {

// One accepted connection, plain or TLS, with reads and waits that end when the server
// stops (its wake pipe becomes readable).
class Connection {
  public:
    // Takes ownership of fd, which the destructor closes; wakeFd stays the server's. A null tls
    // means plain HTTP. A failed handshake is reported through Ok(), so the caller must check that
    // before reading.
    Connection(int fd, int wakeFd, SSL_CTX* tls) : fd_(fd), wakeFd_(wakeFd) {
        if (tls != nullptr) {
            ssl_ = SSL_new(tls);
            SSL_set_fd(ssl_, fd_);
            if (SSL_accept(ssl_) != 1) {
                ok_ = false;
            }
        }
    }
    ~Connection() {
        if (ssl_ != nullptr) {
            // Tells the client that the TLS stream ends here, which has to happen while the socket
            // is still open. SSL_free leaves a descriptor given through SSL_set_fd open, hence the
            // close below.
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] bool Ok() const { return ok_; }

    // False when the server stopped first.
    bool WaitReadable(int timeoutMs) {
        // Bytes that OpenSSL has already decrypted are no longer in the socket, so poll would not
        // report them and could wait forever.
        if (ssl_ != nullptr && SSL_pending(ssl_) > 0) {
            return true;
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        for (;;) {
            const int n = poll(fds, 2, timeoutMs);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // The wake pipe wins when both descriptors are readable, so a busy client cannot keep
            // a stopping server alive. A timeout gives n == 0 and also returns false.
            return n > 0 && (fds[1].revents & POLLIN) == 0;
        }
    }

    // True when the server stopped during the pause.
    bool Pause(std::chrono::milliseconds pause) {
        // Only the wake pipe is polled, so the poll serves as a sleep that a stopping server cuts
        // short.
        pollfd fd{wakeFd_, POLLIN, 0};
        return poll(&fd, 1, static_cast<int>(pause.count())) > 0;
    }

    // 0 at the end or on an error.
    std::size_t Read(char* buffer, std::size_t size) {
        if (!WaitReadable(-1)) {
            return 0;
        }
        if (ssl_ != nullptr) {
            const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        const ssize_t n = recv(fd_, buffer, size, 0);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    bool Write(std::string_view data) {
        // A send may take only part of the data; the loop drops what went out and goes on with the
        // rest.
        while (!data.empty()) {
            ssize_t n = 0;
            if (ssl_ != nullptr) {
                n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
            } else {
                n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
            }
            if (n <= 0) {
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

  private:
    int fd_;
    int wakeFd_;
    SSL* ssl_ = nullptr;
    bool ok_ = true;
};

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    // Writing to a connection the client has closed raises SIGPIPE, which ends the process by
    // default. The plain path passes MSG_NOSIGNAL, but SSL_write has no such flag. The setting
    // applies to the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    if (pipe2(wakeFds_, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listenFd_ < 0 ||
        bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 64) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the listening socket and the wake pipe at once.
    acceptor_ = std::jthread([this](std::stop_token stop) { AcceptLoop(std::move(stop)); });
}

// The plain constructor has finished by the time this body runs, so an exception thrown here still
// runs the destructor, which stops the acceptor and closes the descriptors.
LoopbackHttpServer::LoopbackHttpServer(const TlsFiles& tls) : LoopbackHttpServer() {
    auto context = std::make_unique<Tls>();
    context->context = SSL_CTX_new(TLS_server_method());
    if (context->context == nullptr ||
        SSL_CTX_use_certificate_chain_file(context->context, tls.CertificateChain.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context->context, tls.PrivateKey.c_str(), SSL_FILETYPE_PEM) !=
            1) {
        throw std::runtime_error("cannot load the test certificate");
    }
    // The acceptor is already running, and Serve reads tls_ under the same lock.
    const std::lock_guard lock(mutex_);
    tls_ = std::move(context);
}

// The order matters: wake the threads, join the acceptor so that no new worker can appear, join
// the workers, and only then close the descriptors they were polling.
LoopbackHttpServer::~LoopbackHttpServer() {
    const char byte = 1;
    (void)!write(wakeFds_[1], &byte, 1);
    // Assigning an empty jthread requests a stop and joins the old thread.
    acceptor_ = {};
    std::vector<std::jthread> workers;
    {
        const std::lock_guard lock(mutex_);
        // The workers are moved out and joined without the lock, because a worker may still need
        // mutex_ to finish its request.
        workers.swap(workers_);
    }
    workers.clear();
    close(listenFd_);
    close(wakeFds_[0]);
    close(wakeFds_[1]);
}

std::string LoopbackHttpServer::Origin() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackHttpServer::Url(std::string_view path) const {
    return Origin() + std::string(path);
}

void LoopbackHttpServer::Answer(const std::string& path, Reply reply) {
    AnswerInTurn(path, {std::move(reply)});
}

// Replaces whatever the path answered before and starts again at the first reply. The list must
// hold at least one reply, since Decide indexes into it.
void LoopbackHttpServer::AnswerInTurn(const std::string& path, std::vector<Reply> replies) {
    auto route = std::make_shared<Route>();
    route->replies = std::move(replies);
    const std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

void LoopbackHttpServer::Answer(const std::string& path, Handler handler) {
    auto route = std::make_shared<Route>();
    route->handler = std::move(handler);
    const std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

// Folders are tried in the order they were added. The rest of the path after the prefix is
// appended to root, so a prefix should end with a slash.
void LoopbackHttpServer::ServeFolder(const std::filesystem::path& root, const std::string& prefix) {
    const std::lock_guard lock(mutex_);
    folders_.emplace_back(prefix, root);
}

std::vector<RecordedRequest> LoopbackHttpServer::Requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> LoopbackHttpServer::RequestsFor(std::string_view path) const {
    std::vector<RecordedRequest> matching;
    // Requests() returns a copy, so moving entries out of it leaves the server's record intact.
    for (auto& request : Requests()) {
        if (request.Path() == path) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

// Counts accepted sockets, before any TLS handshake. A client that sends three requests over one
// kept-alive connection adds 1 here and 3 to Requests().
std::size_t LoopbackHttpServer::ConnectionCount() const {
    const std::lock_guard lock(mutex_);
    return connections_;
}

bool LoopbackHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting, so requests that arrived earlier count too. Decide
    // records a request before it picks the reply, so the reply may not have been sent yet when
    // this returns.
    return changed_.wait_for(lock, bound, [&] { return requests_.size() >= count; });
}

bool LoopbackHttpServer::WaitForStalls(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return stalls_ >= count; });
}

Reply LoopbackHttpServer::RangeReply(const std::string& content,
                                     const std::optional<std::string>& range) {
    const auto parsed = range ? ParseRange(*range) : std::nullopt;
    if (!parsed) {
        return Reply::Ok(content);
    }
    const auto [first, last] = *parsed;
    const std::string total = std::to_string(content.size());
    if (first >= content.size()) {
        return Reply{.Status = 416, .Headers = {{"Content-Range", "bytes */" + total}}};
    }
    // The end is inclusive and clamped to the last byte. For 10 bytes of content, "bytes=4-" and
    // "bytes=4-99" both give end 9, "bytes 4-9/10" and a body of 9 - 4 + 1 = 6 bytes.
    const std::size_t end = std::min(last.value_or(content.size() - 1), content.size() - 1);
    return Reply{.Status = 206,
                 .Headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" +
                                                   std::to_string(end) + "/" + total}},
                 .Body = content.substr(first, end - first + 1)};
}

void LoopbackHttpServer::AcceptLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        // The poll has no timeout, so a stop request alone would not end it; the wake pipe is what
        // gets the loop out.
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const int on = 1;
        // The head and the body pieces are written separately. Without this the system may hold
        // small writes back and blur the timing a reply asks for.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const std::lock_guard lock(mutex_);
        ++connections_;
        // Finished workers stay in the list until the destructor joins them.
        workers_.emplace_back([this, fd](std::stop_token s) { Serve(fd, std::move(s)); });
    }
}

// Records the request, then looks for an answer: first a scripted route for the exact path, then
// the folders, then 404. Runs on connection threads, so several calls may overlap.
Reply LoopbackHttpServer::Decide(const RecordedRequest& request) {
    std::shared_ptr<Route> route;
    std::vector<std::pair<std::string, std::filesystem::path>> folders;
    {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
        changed_.notify_all();
        if (const auto it = routes_.find(request.Path()); it != routes_.end()) {
            route = it->second;
            if (!route->handler) {
                const Reply reply = route->replies[route->next];
                // Stops at the last index: with three replies, next goes 0, 1, 2, 2, so the third
                // one repeats.
                route->next = std::min(route->next + 1, route->replies.size() - 1);
                return reply;
            }
        }
        folders = folders_;
    }
    if (route) {
        // Called without the lock, so a handler may use the server's own methods, such as
        // Requests(), without a deadlock. The shared pointer keeps the route alive if the path is
        // scripted again meanwhile. Handlers can run on several threads at once.
        return route->handler(request);
    }
    const std::string path = request.Path();
    for (const auto& [prefix, root] : folders) {
        if (path.rfind(prefix, 0) != 0 || path.find("..") != std::string::npos) {
            continue;
        }
        const auto file = root / path.substr(prefix.size());
        std::ifstream in(file, std::ios::binary);
        // Opening a directory as a stream can succeed on Linux, so that is checked separately. A
        // file missing from one folder is still looked for in the next one whose prefix matches.
        if (!in || std::filesystem::is_directory(file)) {
            continue;
        }
        std::ostringstream content;
        content << in.rdbuf();
        return RangeReply(content.str(), request.Header("Range"));
    }
    return Reply::WithStatus(404);
}

void LoopbackHttpServer::Serve(int fd, std::stop_token /*stop*/) {
    SSL_CTX* tls = nullptr;
    {
        const std::lock_guard lock(mutex_);
        tls = tls_ ? tls_->context : nullptr;
    }
    Connection connection(fd, wakeFds_[0], tls);
    if (!connection.Ok()) {
        return;
    }
    // Bytes received but not yet used. It outlives one round of the loop, because a read may bring
    // in the start of the next request as well.
    std::string pending;
    char buffer[16384];
    for (;;) {
        std::size_t end = 0;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            const std::size_t n = connection.Read(buffer, sizeof buffer);
            if (n == 0) {
                return;
            }
            pending.append(buffer, n);
        }
        std::istringstream head(pending.substr(0, end));
        // The 4 covers the blank-line marker itself.
        pending.erase(0, end + 4);

        RecordedRequest request;
        std::string line;
        std::getline(head, line);
        std::istringstream(line) >> request.Method >> request.Target >> request.Version;
        while (std::getline(head, line)) {
            // getline splits at the newline and leaves the carriage return. The last header has
            // none, as the head was cut just before its line end.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                request.Headers.emplace_back(line.substr(0, colon),
                                             Trim(std::string_view(line).substr(colon + 1)));
            }
        }

        const Reply reply = Decide(request);
        if (reply.HeaderDelay.count() > 0 && connection.Pause(reply.HeaderDelay)) {
            return;
        }
        std::string out =
            "HTTP/1.1 " + std::to_string(reply.Status) + " " + ReasonPhrase(reply.Status) + "\r\n";
        for (const auto& [name, value] : reply.Headers) {
            out += name + ": " + value + "\r\n";
        }
        bool keepAlive = !EqualsIgnoringCase(request.Header("Connection").value_or(""), "close");
        switch (reply.Framing) {
            case BodyFraming::ContentLength:
                // A Content-Length among the scripted headers goes out as it is, without a second
                // one.
                if (!HasHeader(reply, "Content-Length")) {
                    out += "Content-Length: " +
                           std::to_string(reply.DeclaredLength.value_or(
                               static_cast<std::int64_t>(reply.Body.size()))) +
                           "\r\n";
                }
                if (reply.DeclaredLength &&
                    *reply.DeclaredLength != static_cast<std::int64_t>(reply.Body.size())) {
                    // After a false length the client cannot tell where the next reply starts.
                    // With 20 declared and 10 sent, closing is also what shows it that the body
                    // was cut short.
                    keepAlive = false;
                }
                break;
            case BodyFraming::Chunked:
                out += "Transfer-Encoding: chunked\r\n";
                break;
            case BodyFraming::CloseDelimited:
                out += "Connection: close\r\n";
                keepAlive = false;
                break;
        }
        out += "\r\n";
        if (!connection.Write(out)) {
            return;
        }

        // The number of body bytes to send before a stall, a close or the normal end, whichever
        // comes first.
        std::size_t limit = reply.Body.size();
        if (reply.StallAfter) {
            limit = std::min(limit, *reply.StallAfter);
        }
        if (reply.CloseAfter) {
            limit = std::min(limit, *reply.CloseAfter);
        }
        // A 10-byte body with ChunkSize 4 goes out as 4, 4 and 2 bytes, with Pause before the
        // second and third. For an empty body the loop does not run, so a piece of 0 does no harm.
        const std::size_t piece = reply.ChunkSize == 0 ? reply.Body.size() : reply.ChunkSize;
        for (std::size_t sent = 0; sent < limit;) {
            if (sent > 0 && reply.Pause.count() > 0 && connection.Pause(reply.Pause)) {
                return;
            }
            const std::size_t n = std::min(piece, limit - sent);
            const std::string_view data = std::string_view(reply.Body).substr(sent, n);
            bool ok = true;
            if (reply.Framing == BodyFraming::Chunked) {
                char size[32];
                // Chunk sizes are hexadecimal: 300 bytes are announced as "12c".
                std::snprintf(size, sizeof size, "%zx\r\n", n);
                ok = connection.Write(size) && connection.Write(data) && connection.Write("\r\n");
            } else {
                ok = connection.Write(data);
            }
            if (!ok) {
                return;
            }
            sent += n;
        }
        // A stall exactly at the body's end counts too: all bytes are sent, but a chunked body
        // never gets its closing chunk.
        if (reply.StallAfter && *reply.StallAfter <= reply.Body.size()) {
            {
                const std::lock_guard lock(mutex_);
                ++stalls_;
            }
            changed_.notify_all();
            // Hold the connection silently until the client goes away or the server stops.
            while (connection.Read(buffer, sizeof buffer) > 0) {
            }
            return;
        }
        // Unlike a stall, a CloseAfter equal to the body size is no cut, and the reply ends
        // normally.
        if (reply.CloseAfter && *reply.CloseAfter < reply.Body.size()) {
            return;
        }
        // The zero-length chunk marks the end of the body; leaving it out, as the early returns
        // above do, makes the body incomplete for the client.
        if (reply.Framing == BodyFraming::Chunked && !connection.Write("0\r\n\r\n")) {
            return;
        }
        if (!keepAlive) {
            return;
        }
    }
}

}  // namespace talvo::test
