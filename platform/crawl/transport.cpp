#include "platform/crawl/transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace platform::crawl {
namespace {

std::string Either(const settings::Lookup& lookup, std::string_view upper, std::string_view lower) {
    std::string v = lookup(upper);
    return v.empty() ? lookup(lower) : v;
}

// ConnectionShare lets every crawl's handle use one cache of open connections and resolved
// names, so a crawl that follows another reuses its TLS connection to the site. Cookies stay
// with each handle: they belong to one crawl. libcurl serialises access through these locks.
class ConnectionShare {
public:
    static CURLSH* Handle() {
        static ConnectionShare share;
        return share.handle_;
    }

private:
    ConnectionShare() {
        curl_global_init(CURL_GLOBAL_DEFAULT);  // before the first handle of any kind
        handle_ = curl_share_init();
        if (!handle_) return;
        curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, Lock);
        curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, Unlock);
        curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    // The share outlives every crawl; it is not cleaned up at exit, when crawls on other threads
    // may still hold it.
    ~ConnectionShare() = default;

    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<ConnectionShare*>(user)->locks_[data].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<ConnectionShare*>(user)->locks_[data].unlock();
    }

    CURLSH* handle_ = nullptr;
    std::mutex locks_[CURL_LOCK_DATA_LAST];
};

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Body collects the decoded body up to the limit. Returning short from the write callback makes
// curl stop with CURLE_WRITE_ERROR, which capped tells apart from a real failure.
struct Body {
    std::string data;
    std::size_t limit = 0;
    bool capped = false;
};

size_t WriteBody(char* ptr, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    size_t n = size * count;
    size_t room = body->limit - body->data.size();
    size_t take = std::min(n, room);
    body->data.append(ptr, take);
    if (take < n) {
        body->capped = true;
        return take;
    }
    return n;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Every status line starts a new header block (interim 1xx answers come first).
size_t WriteHeader(char* ptr, size_t size, size_t count, void* user) {
    auto* headers = static_cast<Headers*>(user);
    std::string_view line(ptr, size * count);
    if (line.starts_with("HTTP/")) {
        headers->clear();
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        headers->emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
    }
    return size * count;
}

// WritesHost reports whether a Location names a host of its own ("scheme://host...", "//host...")
// rather than a path on the current one.
bool WritesHost(std::string_view location) {
    if (location.starts_with("//")) return true;
    size_t colon = location.find(':');
    size_t slash = location.find_first_of("/?#");
    return colon != std::string_view::npos && colon < slash && location.substr(colon + 1).starts_with("//");
}

bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

ProxySettings ProxySettings::FromLookup(const settings::Lookup& lookup) {
    return ProxySettings{Either(lookup, "HTTP_PROXY", "http_proxy"), Either(lookup, "HTTPS_PROXY", "https_proxy"),
                         Either(lookup, "NO_PROXY", "no_proxy")};
}

struct Transport::Handle {
    CURL* easy = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    ~Handle() {
        if (easy) curl_easy_cleanup(easy);
    }
};

Transport::Transport(std::unique_ptr<Handle> handle, ProxySettings proxy)
    : handle_(std::move(handle)), proxy_(std::move(proxy)) {}

Transport::~Transport() = default;

Result<std::unique_ptr<Transport>> Transport::Create(ProxySettings proxy) {
    CURLSH* share = ConnectionShare::Handle();
    auto handle = std::make_unique<Handle>();
    handle->easy = curl_easy_init();
    if (!handle->easy) return Fail("cannot create an HTTP client");
    CURL* e = handle->easy;
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
    if (share) curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, handle->error);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, WriteHeader);
    return std::make_unique<Transport>(std::move(handle), std::move(proxy));
}

Status Transport::PerformOne(const Request& request, const ParsedUrl& target, std::chrono::milliseconds remaining,
                             std::size_t maxBodySize, const std::string* postBody, Response& out) {
    CURL* e = handle_->easy;
    Slist headers;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's way to send a header with an empty value; "Name:" would remove it.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) return Fail("out of memory");
        (void)headers.release();
        headers.reset(next);
    }
    Body body;
    body.limit = maxBodySize;
    out.headers.clear();
    const std::string& proxy = target.scheme == "https" ? proxy_.https : proxy_.http;

    curl_easy_setopt(e, CURLOPT_URL, target.url.c_str());
    if (postBody) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, postBody->data());
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());  // "" turns curl's own proxy lookup off
    curl_easy_setopt(e, CURLOPT_NOPROXY, proxy_.noProxy.empty() ? nullptr : proxy_.noProxy.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, remaining.count())));
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &out.headers);
    handle_->error[0] = '\0';

    CURLcode rc = curl_easy_perform(e);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body.capped)) {
        std::string detail = handle_->error[0] ? handle_->error : curl_easy_strerror(rc);
        // A time-out is the visit's time running out; anything else leaves the site out of reach.
        return Fail(rc == CURLE_OPERATION_TIMEDOUT ? Code::deadline : Code::unavailable,
                    std::string(postBody ? "POST " : "GET ") + target.url + ": " + detail);
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    out.status = static_cast<int>(status);
    out.url = target.url;
    out.body = std::move(body.data);
    out.truncated = body.capped;
    const std::string* type = FindHeader(out.headers, "Content-Type");
    out.contentType = type ? *type : std::string();
    return {};
}

Result<Response> Transport::Get(Request request, const ParsedUrl& target, const TransportLimits& limits,
                                const std::function<bool(const ParsedUrl&)>& allowed) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limits.timeout;
    ParsedUrl current = target;
    Response response;
    for (int sent = 1;; ++sent) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0) return Fail(Code::deadline, "GET " + current.url + ": time limit reached");
        request.url = current.url;
        if (auto status = PerformOne(request, current, remaining, limits.maxBodySize, nullptr, response); !status) {
            return std::unexpected(status.error());
        }
        if (!IsRedirect(response.status) || sent >= limits.maxRequests) return response;
        char* location = nullptr;
        curl_easy_getinfo(handle_->easy, CURLINFO_REDIRECT_URL, &location);
        if (location == nullptr) return response;  // a redirect status without Location
        auto next = ParseUrl(location);
        if (!next) return std::unexpected(next.error());
        if (!allowed(*next)) return Fail(Code::invalid, "redirect to a host that is not allowed: " + next->url);
        // curl resolves the Location against the request and drops an empty port on the way
        // ("host:/"), so an absolute Location is checked as written too.
        if (const std::string* written = response.Header("Location"); written && WritesHost(*written)) {
            auto named = ParseUrl(*written);
            if (!named || !allowed(*named))
                return Fail(Code::invalid, "redirect to a host that is not allowed: " + *written);
        }
        if (next->host != current.host) RemoveHeader(request.headers, "Authorization");
        current = std::move(*next);
    }
}

Result<Response> Transport::Post(Request request, const ParsedUrl& target, const TransportLimits& limits,
                                 std::string_view body) {
    if (limits.timeout.count() <= 0) return Fail(Code::deadline, "POST " + target.url + ": time limit reached");
    const std::string data(body);
    request.url = target.url;
    Response response;
    auto status = PerformOne(request, target, limits.timeout, limits.maxBodySize, &data, response);
    // The body pointer is the caller's: the next exchange on this handle must not see it.
    curl_easy_setopt(handle_->easy, CURLOPT_POSTFIELDS, nullptr);
    if (!status) return std::unexpected(status.error());
    return response;
}

std::vector<std::string> Transport::Cookies() const {
    std::vector<std::string> lines;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(handle_->easy, CURLINFO_COOKIELIST, &list) != CURLE_OK) return lines;
    Slist owned(list);
    for (curl_slist* item = list; item != nullptr; item = item->next) lines.emplace_back(item->data);
    return lines;
}

void Transport::AddCookies(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) curl_easy_setopt(handle_->easy, CURLOPT_COOKIELIST, line.c_str());
}

}  // namespace platform::crawl
