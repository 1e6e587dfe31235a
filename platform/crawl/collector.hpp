// The crawling component: a Collector visits URLs one at a time on the caller's thread and calls
// the hooks registered for requests, responses, HTML elements and the end of a page, each kind in
// registration order, before Visit returns. Only the allowed hosts (compared byte for byte, port
// included) are ever requested; robots.txt is neither fetched nor obeyed.
//
// A derived collector (Clone) shares the settings, the visited set, the HTTP client and its
// cookie store with its origin but starts without hooks. A collector and its clones belong to one
// crawl on one thread; separate crawls use separate collectors and share nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crawl/message.hpp"
#include "platform/error/error.hpp"
#include "platform/html/document.hpp"
#include "platform/html/selector.hpp"

namespace platform::crawl {

struct Options {
    std::vector<std::string> allowedHosts;
    // Sent as User-Agent. Empty: the CRAWL_USER_AGENT environment variable when set, otherwise
    // DefaultUserAgent().
    std::string userAgent;
    std::chrono::milliseconds timeout{10'000};  // per visit: connection, redirects and body
    std::size_t maxBodySize = 10'485'760;
    int maxRequests = 10;  // the first request and up to nine redirects
};

// DefaultUserAgent is a Mozilla-compatible identification naming showdial and its version; the
// site refuses clients it does not recognise as browsers or known bots.
std::string DefaultUserAgent();

class Collector {
public:
    using RequestHook = std::function<void(Request&)>;
    using ResponseHook = std::function<void(const Response&)>;
    using HtmlHook = std::function<void(const html::Element&)>;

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

    // Visit fetches url and runs the hooks. The error says why the page was not fetched or made
    // no page (already visited, not allowed, transport failure, status outside 200-202, ...).
    Status Visit(std::string_view url);

    // Wait returns once outstanding visits are done; visits are synchronous, so at once.
    void Wait() {}

    // Clone derives a collector that shares settings, visited set, HTTP client and cookies.
    Collector Clone() const;

private:
    struct Shared;
    struct HtmlEntry;
    explicit Collector(std::shared_ptr<Shared> shared);
    void RunHtmlHooks(const Response& response) const;

    std::shared_ptr<Shared> shared_;
    std::vector<RequestHook> requestHooks_;
    std::vector<ResponseHook> responseHooks_;
    std::vector<HtmlEntry> htmlHooks_;
    std::vector<ResponseHook> scrapedHooks_;
};

}  // namespace platform::crawl
