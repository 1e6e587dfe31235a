// The HTTP/1.1 server. A few I/O threads run every socket; each connection is one coroutine that
// reads a request, routes it, hands the handler to a separate pool of worker threads, writes the
// answer and loops while keep-alive holds. Handlers are blocking code (database, a crawl of many
// seconds), so they run off the I/O threads: a stalled handler costs one worker, and other
// connections go on being served. Only a handler registered as Dispatch::Inline, which never
// blocks, runs on the I/O thread itself.
//
// Limits: the request line and headers may take `headerLimit` bytes (counted exactly, final CRLF
// included) -> 431; a body over `bodyLimit` -> 413; an unparsable request -> 400 with the parser's
// text; a head whose framing is ambiguous (a transfer coding other than chunked alone, a length
// beside a coding, no Host in HTTP/1.1, two Host lines, a folded header line) -> 400; the
// connection is closed after these. Connections beyond the cap (the smaller of `maxConnections`
// and what the open-file limit leaves room for) or beyond `maxConnsPerClient` from one address get
// a 503 and are closed at once.
//
// Time-outs close the connection without an answer: a request whose head has not fully arrived
// `headTimeout` after it began (a new connection, or the first byte on a kept one; the body then
// has another `headTimeout`), a kept connection with no new request for `idleTimeout`, an answer
// of which the client accepts no byte for `writeTimeout`. They are checked by a sweep every eighth
// of the shortest one (at most a second), so each fires up to that much late.
//
// Every response has Date and no Server header; HTML answers carry the security headers.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/http/context.hpp"

namespace platform::http {

// Dispatch says where a handler runs. Handlers block (database, crawl), so by default they run on
// the worker pool; a handler that only computes, such as a page rendered from templates alone, may
// run on the I/O thread and skip the two hand-offs.
enum class Dispatch { Workers, Inline };

// FrameworkAnswer lets the application answer the server's own 404 (no route) and 405 (Allow
// already set) itself, e.g. with a page for browsers: it returns true when it has put its answer
// into the context. It runs on an I/O thread, so it must not block.
using FrameworkAnswer = std::function<bool(Context& c, int status)>;

// The security headers of every HTML answer. Inline <script> and <style> elements of the page are
// added to script-src and style-src by their hash (see Config::hashInlineBlocks).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

inline std::vector<Header> DefaultHTMLSecurityHeaders() {
    return {{"X-Content-Type-Options", "nosniff"},
            {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
            {"Referrer-Policy", "strict-origin-when-cross-origin"}};
}

struct Config {
    std::string appName{};
    std::size_t headerLimit = 4096;
    std::size_t bodyLimit = 4194304;
    std::size_t maxConnections = 262144;
    // 0 turns the per-address cap off (behind a proxy every client has the proxy's address).
    std::size_t maxConnsPerClient = 256;
    std::chrono::nanoseconds headTimeout = std::chrono::seconds(10);
    std::chrono::nanoseconds idleTimeout = std::chrono::seconds(60);
    std::chrono::nanoseconds writeTimeout = std::chrono::seconds(30);
    // 0 picks the default: I/O threads min(8, max(2, cores / 2)) (pages that only render run on
    // them); at most max(128, 16 x cores) workers. Workers are started only when a handler finds
    // none idle, so the ceiling is high at no cost: a handler may block for seconds on a crawl
    // while the stored pages must keep their rate, and each stalled crawl holds one more thread.
    unsigned ioThreads = 0;
    unsigned workers = 0;
    // Workers above this count (0: one per core) end after `workerIdleTimeout` without a job.
    unsigned baseWorkers = 0;
    std::chrono::nanoseconds workerIdleTimeout = std::chrono::minutes(1);
    bool startupBox = true;
    // Headers added to every answer whose Content-Type is text/html, unless the handler set a
    // header of the same name; empty for none.
    std::vector<Header> htmlSecurityHeaders = DefaultHTMLSecurityHeaders();
    // Allows the answer's own inline <script> and <style> elements in its Content-Security-Policy
    // by their SHA-256. The hashes come from the answer, so a fault in the page's escaping that let
    // a whole element in would let it run: turn this off once the pages keep script and style in
    // files.
    bool hashInlineBlocks = true;
    FrameworkAnswer frameworkAnswer{};
};

class Server {
public:
    explicit Server(Config config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Get registers the handler for GET and HEAD on the path. Dispatch::Inline is only for
    // handlers that never block: they run on an I/O thread.
    void Get(std::string_view path, Handler handler, Dispatch dispatch = Dispatch::Workers);
    platform::Status Add(std::string_view method, std::string_view path, Handler handler,
                         Dispatch dispatch = Dispatch::Workers);
    std::size_t HandlerCount() const;

    // Listen binds an IPv4 address ("host:port", host empty for all interfaces; port 0 for a free
    // one), prints the start-up box, calls onBound with the bound port and serves until the
    // listener fails or Stop is called. A bind failure is "failed to listen: <system error>".
    platform::Status Listen(std::string_view address, std::function<void(unsigned short)> onBound = {});

    // Stop ends Listen; it may be called from any thread, also before Listen has bound.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
