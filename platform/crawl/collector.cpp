/*
 * Takes a visit from URL to hooks: the URL is recorded as visited, parsed, checked against the
 * allowed hosts, fetched through the transport, converted to UTF-8 if need be and handed to the
 * hooks. Settings, transport and visited set live in Shared, which Clone passes on whole; Fork
 * builds a new one around the same VisitedSet. Hooks belong to the single Collector and must be
 * registered before the visit they are to see. Failures go through Failed, which tells the error
 * hooks and builds the returned error; a repeated URL skips it.
 */
#include "platform/crawl/collector.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "platform/crawl/charset.hpp"
#include "platform/crawl/transport.hpp"
#include "platform/crawl/url.hpp"
#include "platform/log/log.hpp"

#ifndef SD_CRAWL_VERSION
#define SD_CRAWL_VERSION "0"
#endif

namespace platform::crawl {
namespace {

bool ContainsNoCase(std::string_view haystack, std::string_view needle) {
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), [](char a, char b) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(a) == lower(b);
    });
    return it != haystack.end();
}

// The URLs one crawl has visited, shared by its clones and forks (which may run on other
// threads).
class VisitedSet {
public:
    bool Insert(std::string_view url) {
        // Test and insertion happen under one lock, so of two threads offering the same URL just
        // one gets true.
        std::lock_guard lock(mu_);
        return urls_.emplace(url).second;
    }

private:
    std::mutex mu_;
    std::unordered_set<std::string> urls_;
};

// CodeOfStatus is the kind of a refused visit: a page that is not there, or a site that does not
// serve it now.
Code CodeOfStatus(int status) { return status == 404 || status == 410 ? Code::not_found : Code::unavailable; }

}  // namespace

std::string DefaultUserAgent() {
    return "Mozilla/5.0 (compatible; showdial/" SD_CRAWL_VERSION "; +https://github.com/showdial)";
}

struct Collector::Shared {
    Options options;
    std::unique_ptr<Transport> transport;  // null when libcurl could not make a handle
    std::shared_ptr<VisitedSet> visited = std::make_shared<VisitedSet>();

    bool Allowed(const ParsedUrl& url) const {
        return std::find(options.allowedHosts.begin(), options.allowedHosts.end(), url.host) !=
               options.allowedHosts.end();
    }
};

struct Collector::HtmlEntry {
    std::optional<html::Selector> selector;  // empty when the text does not parse
    HtmlHook hook;
};

Collector::Collector(Options options) : shared_(std::make_shared<Shared>()) {
    // Filled in before the move, so clones and forks carry the resolved agent too.
    if (options.userAgent.empty()) options.userAgent = DefaultUserAgent();
    shared_->options = std::move(options);
    // A failure leaves transport null and the constructor silent; Visit then answers with an
    // internal error.
    if (auto transport = Transport::Create(shared_->options.proxy)) shared_->transport = std::move(*transport);
}

Collector::Collector(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
Collector::~Collector() = default;
Collector::Collector(Collector&&) noexcept = default;
Collector& Collector::operator=(Collector&&) noexcept = default;

Collector Collector::Clone() const { return Collector(shared_); }

Collector Collector::Fork() const {
    auto shared = std::make_shared<Shared>();
    shared->options = shared_->options;
    shared->visited = shared_->visited;
    if (auto transport = Transport::Create(shared->options.proxy)) {
        shared->transport = std::move(*transport);
        // Copied once: cookies that either side receives later stay with that side and its clones.
        if (shared_->transport) shared->transport->AddCookies(shared_->transport->Cookies());
    }
    return Collector(std::move(shared));
}

void Collector::OnRequest(RequestHook hook) { requestHooks_.push_back(std::move(hook)); }
void Collector::OnResponse(ResponseHook hook) { responseHooks_.push_back(std::move(hook)); }
void Collector::OnScraped(ResponseHook hook) { scrapedHooks_.push_back(std::move(hook)); }
void Collector::OnError(ErrorHook hook) { errorHooks_.push_back(std::move(hook)); }

void Collector::OnHTML(std::string_view selector, HtmlHook hook) {
    HtmlEntry entry;
    // A selector that fails to parse stays empty; the entry is kept and RunHtmlHooks passes over
    // it.
    if (auto compiled = html::Selector::Parse(selector)) entry.selector = std::move(*compiled);
    entry.hook = std::move(hook);
    htmlHooks_.push_back(std::move(entry));
}

Status Collector::Visit(std::string_view url) {
    if (url.empty()) return Failed(url, 0, Code::invalid, "empty url");
    // Recorded as written, before parsing and the host check: a URL that then fails cannot be
    // tried again in this crawl, and two spellings of one page count as two. Redirect targets are
    // not recorded. This exit skips Failed, so no error hook hears of a repeat.
    if (!shared_->visited->Insert(url)) return Fail(Code::conflict, "already visited: " + std::string(url));
    auto parsed = ParseUrl(url);
    if (!parsed) return Failed(url, 0, parsed.error().code, parsed.error().message);
    if (!shared_->Allowed(*parsed)) return Failed(url, 0, Code::invalid, "host not allowed: " + parsed->host);
    if (!shared_->transport) return Failed(url, 0, Code::internal, "no HTTP client");

    Request request;
    request.url = parsed->url;
    // Set ahead of the hooks so that a hook may replace it; Accept waits until after them so that
    // it fills in only what they left out.
    request.SetHeader("User-Agent", shared_->options.userAgent);
    for (const auto& hook : requestHooks_) hook(request);
    if (!request.Header("Accept")) request.SetHeader("Accept", "*/*");

    TransportLimits limits{shared_->options.timeout, shared_->options.maxBodySize, shared_->options.maxRequests};
    // Near the deadline the visit gets only the time left, rounded up so that it ends after the
    // deadline rather than just before; one that fails then was ended by the deadline.
    bool bounded = false;
    if (const auto& deadline = shared_->options.deadline) {
        const auto left = *deadline - std::chrono::steady_clock::now();
        // Less than a whole millisecond left counts as none, so no request goes out.
        if (std::chrono::floor<std::chrono::milliseconds>(left).count() <= 0) {
            return Failed(parsed->url, 0, Code::deadline, "GET " + parsed->url + ": time limit reached", true);
        }
        // With 250.4 ms left this gives 252 ms: rounded up to 251, plus one.
        const auto capped = std::chrono::ceil<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1);
        // True only when the deadline, not the visit's own timeout, sets the limit; it becomes the
        // deadline flag of a failed fetch below.
        bounded = capped < limits.timeout;
        limits.timeout = std::min(limits.timeout, capped);
    }
    // The callback lets the transport put redirect targets to the same host test as the first URL.
    auto fetched = shared_->transport->Get(std::move(request), *parsed, limits,
                                           [this](const ParsedUrl& hop) { return shared_->Allowed(hop); });
    if (!fetched) return Failed(parsed->url, 0, fetched.error().code, fetched.error().message, bounded);
    Response& response = *fetched;
    if (response.status < 200 || response.status > 202) {
        return Failed(response.url, response.status, CodeOfStatus(response.status),
                      "GET " + response.url + ": status " + std::to_string(response.status), false,
                      response.Header("x-amzn-waf-action") != nullptr);
    }
    // Only a warning: the visit goes on, and the hooks run even for an empty body.
    if ((response.status == 202 && response.Header("x-amzn-waf-action")) || response.body.empty()) {
        log::Warn("page looks like a bot challenge", {{"url", response.url}, {"status", response.status}});
    }
    if (NeedsConversion(response.contentType)) {
        auto converted = ToUtf8(response.body, CharsetOf(response.contentType));
        if (!converted)
            return Failed(response.url, response.status, converted.error().code,
                          "GET " + response.url + ": " + converted.error().message);
        // From here hooks and parser see UTF-8, while contentType still names the charset the page
        // was sent in.
        response.body = std::move(*converted);
    }

    // These run before the parse, so a page that then fails to parse has already reached them, but
    // never the scraped hooks.
    for (const auto& hook : responseHooks_) hook(response);
    if (!htmlHooks_.empty() && ContainsNoCase(response.contentType, "html")) {
        // A page the parser gave up on has no elements to hook, and none is not what it holds.
        if (auto parsed = RunHtmlHooks(response); !parsed) {
            const Error& e = parsed.error();
            return Failed(response.url, 0, e.code, "GET " + response.url + ": " + e.message, IsDeadline(e));
        }
    }
    for (const auto& hook : scrapedHooks_) hook(response);
    return {};
}

Status Collector::Failed(std::string_view url, int status, Code code, std::string error, bool deadline,
                         bool waf) const {
    VisitError failure{std::string(url), status, error, deadline, waf};
    for (const auto& hook : errorHooks_) hook(failure);
    return Fail(code, std::move(error));
}

Status Collector::RunHtmlHooks(const Response& response) const {
    // The crawl's deadline bounds the parse too.
    auto document = html::Document::Parse(response.body, {.deadline = shared_->options.deadline});
    if (!document) return std::unexpected(std::move(document.error()));
    // Outer loop by registration, inner by document: the first selector sees all its matches
    // before the second sees one.
    for (const auto& entry : htmlHooks_) {
        if (!entry.selector) continue;
        for (const auto& element : document->Select(*entry.selector)) entry.hook(element);
    }
    return {};
}

}  // namespace platform::crawl
