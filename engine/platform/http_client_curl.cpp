// The HTTP client on libcurl's multi interface. All transfers of a client share one multi
// handle, and with it one connection cache, so later requests and runs reuse open
// connections. Nothing runs in the background: curl makes progress only inside Get() and
// Read(), on the caller's thread, and a body is pulled one read at a time (a transfer
// whose reader is not waiting is paused), so no more than about one read is held.

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>

#include "platform/http_client.h"
#include "talvo/errors.h"
#include "talvo/transfer_limits.h"

namespace talvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "TalvoSetup/1";

void EnsureCurlInitialised() {
    static const bool initialised = [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw HttpRequestException("the HTTP library could not start");
        }
        return true;
    }();
    (void)initialised;
}

struct MultiCleanup {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct EasyCleanup {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlCleanup {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// The proxy address that curl itself would take from the environment for a request to
// url (http or https), by its rules: the scheme's variable, then all_proxy; lower case
// first, then upper case, but never HTTP_PROXY, which curl refuses because a request to
// a CGI script can set it. NO_PROXY is left to curl, which applies it to a given address
// too.
std::optional<std::string> EnvironmentProxy(std::string_view url) {
    static constexpr std::array<const char*, 3> kForHttp = {"http_proxy", "all_proxy", "ALL_PROXY"};
    static constexpr std::array<const char*, 4> kForHttps = {"https_proxy", "HTTPS_PROXY",
                                                             "all_proxy", "ALL_PROXY"};
    const std::span<const char* const> names =
        url.starts_with("https:") ? std::span<const char* const>(kForHttps) : kForHttp;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return std::string(value);
        }
    }
    return std::nullopt;
}

enum class ProxyCredentials {
    None,       // no user and no password in the address
    InAddress,  // "scheme://user:password@host:port", or a user alone
    Unreadable  // curl cannot read the address, and will say so quoting all of it
};

// Read the way curl reads a proxy address, so that both see the same parts.
ProxyCredentials CredentialsOf(const std::string& address) {
    const std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
    if (!url) {
        throw HttpRequestException("the HTTP client could not read the proxy address");
    }
    if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK) {
        return ProxyCredentials::Unreadable;
    }
    for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
        char* text = nullptr;
        if (curl_url_get(url.get(), part, &text, 0) == CURLUE_OK) {
            curl_free(text);
            return ProxyCredentials::InAddress;
        }
    }
    return ProxyCredentials::None;
}

class CurlTransport;

class CurlExchange final : public HttpExchange {
  public:
    CurlExchange(CurlTransport& transport, const std::string& url, const HeaderList& headers);
    ~CurlExchange() override;
    CurlExchange(const CurlExchange&) = delete;
    CurlExchange& operator=(const CurlExchange&) = delete;

    // Drives the transfer until the final response's headers are in.
    void AwaitHeaders(std::chrono::milliseconds limit, const std::stop_token& token);

    [[nodiscard]] int StatusCode() const override { return status_; }
    [[nodiscard]] const HeaderList& Headers() const override { return headers_; }
    [[nodiscard]] std::optional<std::int64_t> ContentLength() const override {
        return contentLength_;
    }
    [[nodiscard]] std::size_t Read(std::span<std::byte> buffer,
                                   std::chrono::milliseconds stallLimit, std::stop_token token,
                                   ShortBody shortBody) override;

    void Finish(CURLcode result) {
        done_ = true;
        result_ = result;
        SettleChallenge();
    }

  private:
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* self);
    std::size_t Take(const char* data, std::size_t size);
    // A proxy's challenge that curl did not answer is the final response after all.
    void SettleChallenge() {
        headersDone_ = headersDone_ || challenged_;
        challenged_ = false;
    }

    // Runs curl until ready() holds, the deadline passes or the token is cancelled.
    template <class Ready>
    void Drive(Clock::time_point deadline, const std::stop_token& token,
               const std::string& timeoutMessage, Ready ready);
    [[noreturn]] void ThrowFailure() const;

    CurlTransport& transport_;
    std::unique_ptr<CURL, EasyCleanup> easy_;
    std::unique_ptr<curl_slist, ListCleanup> requestHeaders_;
    char error_[CURL_ERROR_SIZE] = {};
    // curl's own error text may quote the proxy address, credentials and all.
    bool errorTextMayShowCredentials_ = false;
    bool added_ = false;

    HeaderList headers_;
    bool headersDone_ = false;
    bool challenged_ = false;  // a 407 is in that curl may still answer with a new request
    int status_ = 0;
    std::optional<std::int64_t> contentLength_;

    std::span<std::byte> target_;
    std::size_t filled_ = 0;
    std::string pending_;  // the rest of a piece that did not fit the reader's buffer
    bool paused_ = false;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;
};

class CurlTransport final : public HttpTransport {
  public:
    explicit CurlTransport(const HttpClientOptions& options) : extraCaFile_(options.ExtraCaFile) {
        EnsureCurlInitialised();
        multi_.reset(curl_multi_init());
        if (!multi_) {
            throw HttpRequestException("the HTTP client could not be created");
        }
    }

    [[nodiscard]] std::unique_ptr<HttpExchange> Get(const std::string& url,
                                                    const HeaderList& headers,
                                                    std::chrono::milliseconds headerLimit,
                                                    std::stop_token token) override {
        auto exchange = std::make_unique<CurlExchange>(*this, url, headers);
        exchange->AwaitHeaders(headerLimit, token);
        return exchange;
    }

    [[nodiscard]] CURLM* Multi() const noexcept { return multi_.get(); }
    [[nodiscard]] const std::filesystem::path& ExtraCaFile() const noexcept { return extraCaFile_; }

    // Hands each finished transfer its result; any exchange's wait may read them.
    void CollectFinished() const {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            CurlExchange* owner = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
            if (owner != nullptr) {
                owner->Finish(message->data.result);
            }
        }
    }

  private:
    std::filesystem::path extraCaFile_;
    std::unique_ptr<CURLM, MultiCleanup> multi_;
};

// Adds the tests' CA to the system store that curl already loaded.
CURLcode AddExtraCa(CURL* /*easy*/, void* sslContext, void* file) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    const auto* path = static_cast<const std::filesystem::path*>(file);
    return X509_STORE_load_file(store, path->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

template <class T>
void Set(CURL* easy, CURLoption option, T value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK) {
        throw HttpRequestException(std::string("the HTTP client refused a setting: ") +
                                   curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT));
    }
}

CurlExchange::CurlExchange(CurlTransport& transport, const std::string& url,
                           const HeaderList& headers)
    : transport_(transport), easy_(curl_easy_init()) {
    if (!easy_) {
        throw HttpRequestException("the HTTP client could not start a request");
    }
    CURL* easy = easy_.get();
    Set(easy, CURLOPT_URL, url.c_str());
    Set(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    Set(easy, CURLOPT_HTTPGET, 1L);
    Set(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    Set(easy, CURLOPT_FOLLOWLOCATION, 0L);
    Set(easy, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::chrono::milliseconds(Transfer::kConnectTimeout).count()));
    // Bodies and their lengths exactly as sent: curl sends no Accept-Encoding by default.
    Set(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    Set(easy, CURLOPT_USERAGENT, kUserAgent);
    // The proxy comes from the environment. It is named here only so that the address
    // whose credentials are weighed below is surely the one curl uses.
    const auto proxy = EnvironmentProxy(url);
    const auto credentials = proxy ? CredentialsOf(*proxy) : ProxyCredentials::None;
    if (proxy) {
        Set(easy, CURLOPT_PROXY, proxy->c_str());
    }
    if (credentials == ProxyCredentials::InAddress) {
        // The user's own proxy credentials (curl takes them from the address), for
        // whichever scheme the proxy asks for.
        Set(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    } else {
        // The logged-on user's own credentials (Kerberos/NTLM, no name), for a proxy
        // that asks for authentication.
        Set(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
        Set(easy, CURLOPT_PROXYUSERPWD, ":");
    }
    errorTextMayShowCredentials_ = credentials != ProxyCredentials::None;
    Set(easy, CURLOPT_NOSIGNAL, 1L);
    // Without it, letting go of a request waits for its name lookup, which a silent name
    // server stretches past any cancel or limit; the lookup's thread is left to end alone.
    Set(easy, CURLOPT_QUICK_EXIT, 1L);
    Set(easy, CURLOPT_ERRORBUFFER, error_);
    Set(easy, CURLOPT_PRIVATE, static_cast<void*>(this));
    Set(easy, CURLOPT_HEADERFUNCTION, &CurlExchange::OnHeader);
    Set(easy, CURLOPT_HEADERDATA, static_cast<void*>(this));
    Set(easy, CURLOPT_WRITEFUNCTION, &CurlExchange::OnWrite);
    Set(easy, CURLOPT_WRITEDATA, static_cast<void*>(this));
    if (!transport.ExtraCaFile().empty()) {
        Set(easy, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCa);
        Set(easy, CURLOPT_SSL_CTX_DATA,
            const_cast<void*>(static_cast<const void*>(&transport.ExtraCaFile())));
    }
    for (const auto& [name, value] : headers) {
        std::string line = name;
        line.append(": ").append(value);
        curl_slist* list = curl_slist_append(requestHeaders_.get(), line.c_str());
        if (list == nullptr) {
            throw HttpRequestException("the HTTP client could not build a request");
        }
        (void)requestHeaders_.release();
        requestHeaders_.reset(list);
    }
    Set(easy, CURLOPT_HTTPHEADER, requestHeaders_.get());
    if (curl_multi_add_handle(transport_.Multi(), easy) != CURLM_OK) {
        throw HttpRequestException("the HTTP client could not start a request");
    }
    added_ = true;
}

CurlExchange::~CurlExchange() {
    if (added_) {
        // Mid-body this drops the connection; a finished one goes back to the cache.
        curl_multi_remove_handle(transport_.Multi(), easy_.get());
    }
}

std::size_t CurlExchange::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& exchange = *static_cast<CurlExchange*>(self);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a 1xx, say): forget the previous one's headers.
        exchange.headers_.clear();
        exchange.headersDone_ = false;
        exchange.challenged_ = false;
    } else if (line.empty()) {
        long code = 0;
        curl_easy_getinfo(exchange.easy_.get(), CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) {
            exchange.status_ = static_cast<int>(code);
            // curl decides after this call whether it answers the proxy's demand for
            // credentials with a new request, and then drops the 407's body unseen; so
            // the 407 is final only when its body comes or the transfer ends.
            exchange.challenged_ = code == 407;
            exchange.headersDone_ = !exchange.challenged_;
            curl_off_t length = -1;
            curl_easy_getinfo(exchange.easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length >= 0) {
                exchange.contentLength_ = length;
            }
        }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        exchange.headers_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

std::size_t CurlExchange::OnWrite(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<CurlExchange*>(self)->Take(data, size * count);
}

std::size_t CurlExchange::Take(const char* data, std::size_t size) {
    SettleChallenge();
    const std::size_t room = target_.size() - filled_;
    if (room == 0 || !pending_.empty()) {
        // Nobody is reading, or the reader's buffer is full: curl keeps the data.
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    const std::size_t take = std::min(room, size);
    std::memcpy(target_.data() + filled_, data, take);
    filled_ += take;
    pending_.assign(data + take, size - take);
    return size;
}

template <class Ready>
void CurlExchange::Drive(Clock::time_point deadline, const std::stop_token& token,
                         const std::string& timeoutMessage, Ready ready) {
    CURLM* multi = transport_.Multi();
    const std::stop_callback wake(token, [multi] { curl_multi_wakeup(multi); });
    // Checked first as well, so that a fast server cannot keep a cancelled caller busy.
    if (token.stop_requested()) {
        throw OperationCanceledException();
    }
    for (;;) {
        int running = 0;
        if (const CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
            throw HttpRequestException(curl_multi_strerror(code));
        }
        transport_.CollectFinished();
        if (ready()) {
            return;
        }
        if (token.stop_requested()) {
            throw OperationCanceledException();
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            throw TimeoutException(timeoutMessage);
        }
        long curlTimeout = -1;
        curl_multi_timeout(multi, &curlTimeout);
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (curlTimeout >= 0) {
            wait = std::min<decltype(wait)>(wait, curlTimeout);
        }
        wait = std::min<decltype(wait)>(wait, 24L * 3600 * 1000);
        if (const CURLMcode code =
                curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
            code != CURLM_OK) {
            throw HttpRequestException(curl_multi_strerror(code));
        }
    }
}

void CurlExchange::ThrowFailure() const {
    const std::string message =
        error_[0] != '\0' && !errorTextMayShowCredentials_ ? error_ : curl_easy_strerror(result_);
    if (result_ == CURLE_OPERATION_TIMEDOUT) {
        throw TimeoutException(message);
    }
    throw HttpRequestException(message);
}

void CurlExchange::AwaitHeaders(std::chrono::milliseconds limit, const std::stop_token& token) {
    Drive(Clock::now() + limit, token,
          "no response headers within " + std::to_string(limit.count()) + " ms",
          [this] { return headersDone_ || done_; });
    if (!headersDone_) {
        if (result_ == CURLE_OK) {
            throw HttpRequestException("the server sent no response");
        }
        ThrowFailure();
    }
}

std::size_t CurlExchange::Read(std::span<std::byte> buffer, std::chrono::milliseconds stallLimit,
                               std::stop_token token, ShortBody shortBody) {
    if (!pending_.empty()) {
        const std::size_t n = std::min(buffer.size(), pending_.size());
        std::memcpy(buffer.data(), pending_.data(), n);
        pending_.erase(0, n);
        return n;
    }
    if (buffer.empty()) {
        return 0;
    }
    target_ = buffer;
    filled_ = 0;
    struct Detach {
        CurlExchange& self;
        ~Detach() { self.target_ = {}; }
    } detach{*this};

    if (paused_) {
        paused_ = false;
        // May hand over the data curl kept, through Take(), before it returns.
        if (curl_easy_pause(easy_.get(), CURLPAUSE_CONT) != CURLE_OK) {
            throw HttpRequestException("the HTTP client could not resume a transfer");
        }
    }
    Drive(Clock::now() + stallLimit, token,
          "no data within " + std::to_string(stallLimit.count()) + " ms",
          [this] { return filled_ > 0 || done_; });
    if (filled_ > 0) {
        return filled_;
    }
    if (result_ == CURLE_OK) {
        return 0;
    }
    if (result_ == CURLE_PARTIAL_FILE) {
        if (shortBody == ShortBody::EndOfBody) {
            return 0;
        }
        throw IOException("the response ended prematurely");
    }
    ThrowFailure();
}

}  // namespace

std::unique_ptr<HttpTransport> CreateHttpTransport(const HttpClientOptions& options) {
    return std::make_unique<CurlTransport>(options);
}

}  // namespace talvo::platform
