// The HTTP/1.1 server. A few I/O threads run every socket; each connection is one coroutine that
// reads a request, routes it, hands the handler to a separate pool of worker threads, writes the
// answer and loops while keep-alive holds. Handlers are blocking code (database, a crawl of many
// seconds), so they run off the I/O threads: a stalled handler costs one worker, and other
// connections go on being served. Only a handler registered as Dispatch::Inline, which never
// blocks, runs on the I/O thread itself.
//
// Limits: the request line and headers may take `headerLimit` bytes (counted exactly, final CRLF
// included) -> 431; a body over `bodyLimit` -> 413; an unparsable request -> 400 with the parser's
// text; the connection is closed after these. Connections beyond `maxConnections` get a 503 and
// are closed. No time-outs. Every response has Date and no Server header.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/http/context.hpp"
#include "platform/http/router.hpp"

namespace platform::http {

struct Config {
    std::string appName{};
    std::size_t headerLimit = 4096;
    std::size_t bodyLimit = 4194304;
    std::size_t maxConnections = 262144;
    // 0 picks the default: I/O threads min(8, max(2, cores / 2)) (pages that only render run on
    // them); at most max(128, 16 x cores) workers. Workers are started only when a handler finds
    // none idle, so the ceiling is high at no cost: a handler may block for seconds on a crawl
    // while the stored pages must keep their rate, and each stalled crawl holds one more thread.
    unsigned ioThreads = 0;
    unsigned workers = 0;
    bool startupBox = true;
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
