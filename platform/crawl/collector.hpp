// The crawling component: a Collector visits URLs one at a time on the caller's thread and calls
// the hooks registered for requests, responses, HTML elements and the end of a page, each kind in
// registration order, before Visit returns. Only the allowed hosts (compared byte for byte, port
// included) are ever requested; robots.txt is neither fetched nor obeyed.
//
// A derived collector (Clone) shares the settings, the visited set, the HTTP client and its
// cookie store with its origin but starts without hooks. A collector and its clones belong to one
// crawl on one thread; separate crawls use separate collectors and share nothing but libcurl's
// connection cache. Fork derives a collector for another thread of the same crawl: the same
// settings and visited set, and an HTTP client of its own that starts with a copy of the cookies.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crawl/message.hpp"
#include "platform/crawl/transport.hpp"
#include "platform/error/error.hpp"
#include "platform/html/document.hpp"
#include "platform/html/selector.hpp"

namespace platform::crawl {

struct Options {
    std::vector<std::string> allowedHosts;
    std::string userAgent;                      // sent as User-Agent; empty: DefaultUserAgent()
    ProxySettings proxy;                        // the proxy variables as read at start
    std::chrono::milliseconds timeout{10'000};  // per visit: connection, redirects and body
    // The end of the whole crawl's time, when it has one: no visit runs past it.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::size_t maxBodySize = 10'485'760;
    int maxRequests = 10;  // the first request and up to nine redirects
};

// Why one visit made no page: the final status when an answer came (0 when none did), and the
// error text (curl's message, the status, a refused host).
struct VisitError {
    std::string url;
    int status = 0;
    std::string error;
    bool deadline = false;  // the options' deadline ended the visit (or left no time for it)
    bool waf = false;       // the answer carried x-amzn-waf-action (a firewall's challenge or block)
};

// DefaultUserAgent is a Mozilla-compatible identification naming showdial and its version; the
// site refuses clients it does not recognise as browsers or known bots.
std::string DefaultUserAgent();

class Collector {
public:
    using RequestHook = std::function<void(Request&)>;
    using ResponseHook = std::function<void(const Response&)>;
    using HtmlHook = std::function<void(const html::Element&)>;
    using ErrorHook = std::function<void(const VisitError&)>;

    explicit Collector(Options options);
    ~Collector();
    Collector(Collector&&) noexcept;
    Collector& operator=(Collector&&) noexcept;

    void OnRequest(RequestHook hook);
    void OnResponse(ResponseHook hook);
    // OnHTML calls hook for every element of an HTML page that selector matches, in document
    // order. A selector that is empty or does not parse matches nothing.
    void OnHTML(std::string_view selector, HtmlHook hook);
    // OnScraped runs after the HTML hooks of a page.
    void OnScraped(ResponseHook hook);
    // OnError runs when a visit fails, for every reason but a URL already visited.
    void OnError(ErrorHook hook);

    // Visit fetches url and runs the hooks. The error says why the page was not fetched or made
    // no page (already visited, not allowed, transport failure, status outside 200-202, an HTML
    // page for the HTML hooks that does not parse within its limits, ...).
    Status Visit(std::string_view url);

    // Wait returns once outstanding visits are done; visits are synchronous, so at once.
    void Wait() {}

    // Clone derives a collector that shares settings, visited set, HTTP client and cookies.
    Collector Clone() const;
    // Fork derives a collector for another thread: shared settings and visited set, its own HTTP
    // client seeded with this one's cookies, no hooks.
    Collector Fork() const;

private:
    struct Shared;
    struct HtmlEntry;
    explicit Collector(std::shared_ptr<Shared> shared);
    Status RunHtmlHooks(const Response& response) const;
    Status Failed(std::string_view url, int status, Code code, std::string error, bool deadline = false,
                  bool waf = false) const;

    std::shared_ptr<Shared> shared_;
    std::vector<RequestHook> requestHooks_;
    std::vector<ResponseHook> responseHooks_;
    std::vector<HtmlEntry> htmlHooks_;
    std::vector<ResponseHook> scrapedHooks_;
    std::vector<ErrorHook> errorHooks_;
};

}  // namespace platform::crawl
