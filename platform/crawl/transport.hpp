// One crawl's HTTP client: a libcurl easy handle whose cookie engine is the crawl's cookie store
// and whose connection cache keeps the site's connection open between pages. Redirects are
// followed here by hand so that every hop's host can be checked before it is requested.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crawl/message.hpp"
#include "platform/crawl/url.hpp"
#include "platform/error/error.hpp"
#include "platform/settings/lookup.hpp"

namespace platform::crawl {

struct TransportLimits {
    std::chrono::milliseconds timeout{10'000};  // whole exchange, redirects and body included
    std::size_t maxBodySize = 10'485'760;       // decoded bytes kept; the rest is dropped
    int maxRequests = 10;                       // requests in one redirect chain
};

// Proxy settings, read from the conventional variables in both letter cases (curl itself only
// reads the lower-case http_proxy). The configuration reader hands in how a variable is looked up
// (the process environment at start, a table in tests).
struct ProxySettings {
    std::string http;
    std::string https;
    std::string noProxy;

    static ProxySettings FromLookup(const settings::Lookup& lookup);
};

class Transport {
public:
    // Create makes the easy handle; it fails only when libcurl cannot allocate one.
    static Result<std::unique_ptr<Transport>> Create(ProxySettings proxy);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Get sends request (its URL already parsed and allowed) and follows redirects while
    // allowed(hop) says yes. The result is the final response; its body is not yet converted.
    Result<Response> Get(Request request, const ParsedUrl& target, const TransportLimits& limits,
                         const std::function<bool(const ParsedUrl&)>& allowed);

    // Post sends request with body as a POST. Redirects are not followed: an API that redirects a
    // POST is answered with the redirect itself, for the caller to treat as a failure.
    Result<Response> Post(Request request, const ParsedUrl& target, const TransportLimits& limits,
                          std::string_view body);

    // Cookies lists the cookie store in curl's one-line form; AddCookies puts such lines into
    // another handle's store, so a crawl's parallel clients start from the cookies it has.
    std::vector<std::string> Cookies() const;
    void AddCookies(const std::vector<std::string>& lines);

private:
    struct Handle;

public:
    // Use Create; Handle is private, so only Create can make the argument.
    Transport(std::unique_ptr<Handle> handle, ProxySettings proxy);

private:
    Status PerformOne(const Request& request, const ParsedUrl& target, std::chrono::milliseconds remaining,
                      std::size_t maxBodySize, const std::string* postBody, Response& out);

    std::unique_ptr<Handle> handle_;
    ProxySettings proxy_;
};

}  // namespace platform::crawl
