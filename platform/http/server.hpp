// The HTTP/1.1 server. A few I/O threads run every socket, each its own I/O context with its share
// of the connections (dealt out in turn as they are accepted); each connection is one coroutine that
// reads a request, routes it, hands the handler to a separate pool of worker threads, writes the
// answer and loops while keep-alive holds. Handlers are blocking code (database, a crawl of many
// seconds), so they run off the I/O threads: a stalled handler costs one worker, and other
// connections go on being served. Only a handler registered as Dispatch::Inline, which never
// blocks, runs on the I/O thread itself.
//
// Limits: the request line and headers may take `headerLimit` bytes (counted exactly, final CRLF
// included) -> 431, or 414 when the request line alone fills them; a line ended by a bare LF ->
// 400 at once; a body over `bodyLimit` -> 413; an unparsable request -> 400 with the parser's
// text; a head whose framing is ambiguous (a transfer coding other than chunked alone, a length
// beside a coding, no Host in HTTP/1.1, two Host lines, a folded header line) -> 400; the
// connection is closed after these. The connection cap is the smaller of `maxConnections` and what
// the open-file limit leaves room for; one address may hold `maxConnsPerClient` of them, never more
// than a quarter of the cap. A new connection at the cap closes the connection that has waited
// longest for a request (kept alive, or new with no byte yet) and takes its place; when every
// connection is serving a request, or the address has its share, it gets a 503 with Retry-After
// and is closed at once.
//
// Answers that clients are slow to take keep their bytes alive; together they may hold
// `heldAnswerBytes`, beyond which the connections that made the least progress are dropped. A body
// can be shared bytes (Context::Send(SharedBytes)), sent by reference to every client.
//
// Every response has Date, X-Content-Type-Options: nosniff and no Server header; HTML answers carry
// the security headers. A clean stop is Shutdown(grace).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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
// run on the I/O thread and skip the two hand-offs. InlineFirst is for a handler that can often
// answer from memory: it runs on the I/O thread, and when it returns Context::HandOff() it runs
// again on a worker.
enum class Dispatch { Workers, Inline, InlineFirst };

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
    // The bytes kept alive for answers that clients are slow to take, all connections together;
    // beyond it the connections that made the least progress are closed. 0 for no bound.
    std::size_t heldAnswerBytes = std::size_t{256} << 20;
    // Gives free memory back to the system when a load ends (see detail/memory_trim.hpp).
    bool trimMemory = true;
    // 0 picks the default, by the cores the process may run on (its affinity mask, so taskset and
    // a container's cpuset count): I/O threads min(16, max(2, cores)) (pages that only render, and
    // the stored pages answered from memory, run on them); at most max(128, 16 x cores) workers.
    // Workers are started only when a handler finds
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

// What the server counts of its connections, for metrics: those open now and, since Listen began,
// those refused by reason (answered 503 and closed: every place serving a request with none idle
// to close, or the address holding its share; or accepted after a clean stop began and closed
// before any request).
struct ConnectionCounts {
    std::size_t open = 0;
    std::uint64_t refusedAtCap = 0;
    std::uint64_t refusedPerClient = 0;
    std::uint64_t refusedStopping = 0;
};

// CheckListenAddress says whether Listen would take the address's form (it binds nothing).
platform::Status CheckListenAddress(std::string_view address);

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

    // Listen binds an address ("host:port" with an IPv4 host, "[host]:port" with an IPv6 one, the
    // host empty for all IPv4 interfaces; port 0 for a free one), prints the start-up box, calls onBound with the bound port and serves until the
    // listener fails or Stop is called. A bind failure is "failed to listen: <system error>".
    platform::Status Listen(std::string_view address, std::function<void(unsigned short)> onBound = {});

    // Shutdown begins a clean stop and returns at once; it may be called from any thread. The
    // listener is closed (new connections are refused by the system), idle connections are closed,
    // a request in flight is answered (with "Connection: close") and its connection then closed;
    // Listen returns when no connection is left or `grace` has passed, whichever comes first (what
    // is still open then is dropped). A second Shutdown does not extend the grace; Stop ends at once.
    // Handlers still running on workers when Listen returns finish before the Server is destroyed.
    void Shutdown(std::chrono::nanoseconds grace);
    // Stopping is true from the first Shutdown or Stop on (a readiness check answers 503 then).
    bool Stopping() const;
    // Connections may be read from any thread (all zero before Listen).
    ConnectionCounts Connections() const;

    // Stop ends Listen at once; it may be called from any thread, also before Listen has bound.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
