// The connection coroutine: see connection.hpp. A request is read in two steps: the head, which
// the parser only sees once it is complete (so its size is counted exactly and its raw bytes can
// be checked), then the body. Every read and write runs under a deadline kept in the watchlist,
// whose sweep closes the socket when it passes.
#include "platform/http/detail/connection.hpp"

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <ctime>
#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http/codec.hpp"
#include "platform/http/detail/framing.hpp"
#include "platform/http/detail/security_headers.hpp"
#include "platform/http/detail/wire.hpp"

namespace platform::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadSize = 16 * 1024;
// What a refused request may still send before the connection is closed: a body at the limit
// twice over (with chunk framing), read and dropped.
constexpr std::size_t kDrainLimit = 2 * 4194304 + 65536;

using Parser = bhttp::request_parser<bhttp::string_body>;

// Failure is a request that will not be served: status 0 means there is nothing to answer (the
// client went away or a time-out passed) and the connection just ends.
struct Failure {
    int status = 0;
    std::string body{};
};
using Step = std::expected<void, Failure>;

std::unexpected<Failure> Refusal(int status) {
    return std::unexpected(Failure{status, std::string(ReasonPhrase(status))});
}
std::unexpected<Failure> Refusal(int status, std::string body) {
    return std::unexpected(Failure{status, std::move(body)});
}
std::unexpected<Failure> Gone() { return std::unexpected(Failure{}); }

std::string NowDate() { return FormatHTTPDate(std::time(nullptr)); }

// RunOnWorkers runs fn on the worker pool and then resumes the awaiting coroutine on its own
// executor: one hand-off each way and no coroutine frame of its own. The work guard keeps the
// I/O context counting the request as pending while it is away.
template <class Fn>
auto RunOnWorkers(WorkerPool& pool, Fn fn) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&pool](auto handler, Fn work) {
            auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
            pool.Post([handler = std::move(handler), work = std::move(work), guard = std::move(guard)]() mutable {
                work();
                const auto executor = guard.get_executor();
                asio::post(executor, std::move(handler));
            });
        },
        asio::use_awaitable, std::move(fn));
}

// CopyRequest turns the parsed message into the handler's request.
Request CopyRequest(bhttp::request<bhttp::string_body>& message) {
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.headers.reserve(8);
    for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = std::move(message.body());
    return request;
}

// ConnectionFor says what the answer's Connection header must say: close when the request did not
// keep the connection, keep-alive for an HTTP/1.0 request that did.
ConnectionHeader ConnectionFor(const bhttp::request<bhttp::string_body>& message) {
    if (!message.keep_alive()) return ConnectionHeader::Close;
    if (message.version() < 11) return ConnectionHeader::KeepAlive;
    return ConnectionHeader::None;
}

// A refused client may come back soon: the places free up as answers end.
constexpr std::string_view kRetryAfter = "1";

// HeadTooLarge tells which limit a head over the header limit passed: a request line that alone
// fills it has a target too long (414), else the header lines are too large (431).
int HeadTooLarge(std::string_view data, std::size_t limit) {
    const auto eol = data.find('\n');
    return eol == std::string_view::npos || eol >= limit ? 414 : 431;
}

// BareLineFeed finds an LF not preceded by CR in data from `from` on (and the byte before it).
std::optional<std::string> BareLineFeed(std::string_view data, std::size_t from) {
    for (auto lf = data.find('\n', from); lf != std::string_view::npos; lf = data.find('\n', lf + 1)) {
        if (lf == 0 || data[lf - 1] != '\r') return "bare LF in request head";
    }
    return std::nullopt;
}

// HeldBy is what an answer's body keeps alive while a client takes its time: an owned body all
// of it, shared bytes a share (the holders together count the buffer about once).
std::size_t HeldBy(const Response& response, std::size_t bodySize) {
    if (!response.shared) return bodySize;
    const auto holders = static_cast<std::size_t>(std::max(1L, response.shared.use_count()));
    return bodySize / holders;
}

// Charge is a connection's charge to the write budget, given back when the answer ends (or the
// coroutine is destroyed with the server).
class Charge {
public:
    Charge(const ServerParts& parts, Watchlist::Watched& watched) : parts_(parts), watched_(watched) {}
    ~Charge() {
        if (bytes_ == 0) return;
        watched_.held.store(0, std::memory_order_relaxed);
        parts_.budget.Release(bytes_);
    }
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;

    void Take(std::size_t bytes) {
        bytes_ = bytes;
        watched_.held.store(bytes, std::memory_order_relaxed);
        if (const std::size_t over = parts_.budget.Charge(bytes); over != 0) parts_.watchlist.Shed(over);
    }

private:
    const ServerParts& parts_;
    Watchlist::Watched& watched_;
    std::size_t bytes_ = 0;
};

class Connection {
public:
    Connection(const ServerParts& parts, tcp::socket socket)
        : parts_(parts), socket_(std::move(socket)), watched_(parts.watchlist.Add(socket_)) {}
    ~Connection() {
        watched_->socket = nullptr;
        parts_.watchlist.Remove(watched_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    asio::awaitable<void> Run() {
        const Config& config = parts_.config;
        for (;;) {
            if (Draining()) {
                if (fresh_) parts_.refusedStopping.fetch_add(1, std::memory_order_relaxed);
                co_return;
            }
            Parser parser;
            // Our header limit is exact (ReadHead); Beast's is kept looser so that it never fires
            // first.
            parser.header_limit(static_cast<std::uint32_t>(2 * config.headerLimit + 1024));
            parser.body_limit(config.bodyLimit);
            if (auto read = co_await ReadRequest(parser); !read) {
                if (read.error().status != 0) co_await Refuse(read.error());
                co_return;
            }
            bhttp::request<bhttp::string_body> message = parser.release();
            ConnectionHeader connection = ConnectionFor(message);
            const bool head = message.method_string() == "HEAD";
            Request request = CopyRequest(message);

            Context ctx(std::move(request));
            co_await RunRoute(ctx);
            AddHTMLSecurityHeaders(ctx.response(), config.htmlSecurityHeaders, config.hashInlineBlocks,
                                   &parts_.inlineHashes, &lastPage_);
            // A clean stop began while the request ran: this is the connection's last answer.
            if (Draining()) connection = ConnectionHeader::Close;
            if (!co_await Reply(ctx.response(), head, connection)) co_return;
            if (connection == ConnectionHeader::Close) {
                error_code ec;
                socket_.shutdown(tcp::socket::shutdown_send, ec);
                co_return;
            }
        }
    }

private:
    // ExpiresAfter sets the deadline of the operations that follow; NoDeadline lifts it while the
    // handler runs, which may take as long as it needs.
    void ExpiresAfter(std::chrono::nanoseconds span) {
        watched_->deadline.store(Watchlist::Now() + span.count(), std::memory_order_relaxed);
    }
    void NoDeadline() { watched_->deadline.store(Watchlist::kNever, std::memory_order_relaxed); }
    bool Draining() const { return parts_.draining.load(std::memory_order_acquire); }

    // Idle marks the wait for a request of which no byte has come: a clean stop closes such a
    // connection, and at the connection cap the one idle longest makes room for a new one.
    void Idle() {
        watched_->idleSince.store(Watchlist::Now(), std::memory_order_relaxed);
        // Checked after the mark: a stop that began before it did not see this connection idle.
        if (Draining()) {
            error_code ec;
            socket_.close(ec);
        }
    }
    void Busy() { watched_->idleSince.store(Watchlist::kNever, std::memory_order_relaxed); }

    asio::awaitable<Step> ReadRequest(Parser& parser) {
        if (auto head = co_await ReadHead(parser); !head) co_return head;
        if (parser.is_done()) co_return Step{};
        co_return co_await ReadBody(parser);
    }

    // ReadHead waits for a complete head, then parses and checks it. A kept connection may wait
    // idleTimeout for the next request; from its first byte (at once on a new connection, or when
    // a pipelined request is already here) the head has headTimeout to arrive.
    asio::awaitable<Step> ReadHead(Parser& parser) {
        const Config& config = parts_.config;
        bool idle = !fresh_ && buffer_.size() == 0;
        fresh_ = false;
        ExpiresAfter(idle ? config.idleTimeout : config.headTimeout);
        std::size_t scanned = 0;
        for (;;) {
            const std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
            if (const auto end = data.find("\r\n\r\n", scanned); end != std::string_view::npos) {
                if (end + 4 > config.headerLimit) co_return Refusal(HeadTooLarge(data, config.headerLimit));
                if (auto bare = BareLineFeed(data.substr(0, end + 4), scanned)) co_return Refusal(400, *bare);
                co_return ParseHead(parser, data.substr(0, end + 4));
            }
            // A head that ends its lines with a bare LF would never show the end looked for above:
            // it is refused at once rather than left to wait for the time-out.
            if (auto bare = BareLineFeed(data, scanned)) co_return Refusal(400, *bare);
            // No end in these bytes: the head is longer than all of them.
            if (data.size() >= config.headerLimit) co_return Refusal(HeadTooLarge(data, config.headerLimit));
            scanned = data.size() < 3 ? 0 : data.size() - 3;
            if (data.empty()) Idle();
            auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(kReadSize), kTuple);
            Busy();
            buffer_.commit(n);
            if (ec) co_return Gone();
            if (idle) {
                ExpiresAfter(config.headTimeout);
                idle = false;
            }
        }
    }

    Step ParseHead(Parser& parser, std::string_view head) {
        error_code ec;
        const std::size_t used = parser.put(asio::buffer(head.data(), head.size()), ec);
        if (ec == bhttp::error::body_limit) return Refusal(413);
        if (ec == bhttp::error::header_limit) return Refusal(431);
        if (ec) return Refusal(400, ec.message());
        if (auto bad = CheckFraming(head, parser.get().version())) return Refusal(400, std::move(*bad));
        buffer_.consume(used);
        return {};
    }

    // ReadBody answers an Expect: 100-continue, then reads the body, which has headTimeout to
    // arrive.
    asio::awaitable<Step> ReadBody(Parser& parser) {
        const Config& config = parts_.config;
        if (EqualFoldASCII(std::string_view(parser.get()[bhttp::field::expect]), "100-continue")) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!co_await Write(std::array{asio::buffer(kContinue)})) co_return Gone();
        }
        ExpiresAfter(config.headTimeout);
        auto [ec, bytes] = co_await bhttp::async_read(socket_, buffer_, parser, kTuple);
        (void)bytes;
        if (ec == bhttp::error::body_limit) co_return Refusal(413);
        if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) co_return Gone();
        if (ec && ec.category() != bhttp::make_error_code(bhttp::error::bad_method).category()) co_return Gone();
        if (ec) co_return Refusal(400, ec.message());
        co_return Step{};
    }

    asio::awaitable<void> RunRoute(Context& ctx) {
        NoDeadline();
        const Endpoint* endpoint = Route(parts_.router, ctx, parts_.config.frameworkAnswer);
        if (endpoint == nullptr) co_return;
        if (endpoint->dispatch != Dispatch::Workers) {
            RunHandler(endpoint->handler, ctx);
            if (endpoint->dispatch == Dispatch::Inline || !ContextAccess::TakeHandOff(ctx)) co_return;
            ContextAccess::MoveToWorker(ctx);
        }
        co_await RunOnWorkers(parts_.workers, [&ctx, endpoint] { RunHandler(endpoint->handler, ctx); });
    }

    // Write sends every byte; a client that takes none of them for writeTimeout loses the
    // connection, one that reads slowly but steadily does not. An answer the first write does not
    // finish charges `held` bytes to the server's budget until it is done.
    template <class Buffers>
    asio::awaitable<bool> Write(const Buffers& buffers, std::size_t held = 0) {
        beast::buffers_suffix<Buffers> rest(buffers);
        Charge charge(parts_, *watched_);
        while (beast::buffer_bytes(rest) > 0) {
            ExpiresAfter(parts_.config.writeTimeout);
            auto [ec, n] = co_await socket_.async_write_some(rest, kTuple);
            if (ec) co_return false;
            rest.consume(n);
            if (held != 0 && beast::buffer_bytes(rest) > 0) {
                charge.Take(held);
                held = 0;
            }
        }
        co_return true;
    }

    asio::awaitable<bool> Reply(const Response& response, bool head, ConnectionHeader connection) {
        const std::string headBytes = SerializeHead(response, NowDate(), connection);
        const std::string_view body = head ? std::string_view() : response.Bytes();
        const std::array<asio::const_buffer, 2> buffers{asio::buffer(headBytes), asio::buffer(body.data(), body.size())};
        co_return co_await Write(buffers, headBytes.size() + HeldBy(response, body.size()));
    }

    // Refuse answers a request that will not be served and ends the connection. The rest of what
    // the client sends is read and dropped (up to a bound and for at most headTimeout) before
    // closing: closing with unread bytes would reset the connection and could destroy the answer
    // before the client reads it.
    asio::awaitable<void> Refuse(const Failure& failure) {
        Response response;
        response.status = failure.status;
        response.body = failure.body;
        if (failure.status == 503) response.headers.emplace_back("Retry-After", kRetryAfter);
        if (!co_await Reply(response, false, ConnectionHeader::Close)) co_return;
        error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        ExpiresAfter(parts_.config.headTimeout);
        std::array<char, 16384> sink{};
        std::size_t drained = 0;
        while (drained < kDrainLimit) {
            auto [readError, n] = co_await socket_.async_read_some(asio::buffer(sink), kTuple);
            if (readError) break;
            drained += n;
        }
        socket_.close(ec);
    }

    const ServerParts& parts_;
    tcp::socket socket_;
    std::shared_ptr<Watchlist::Watched> watched_;
    beast::flat_buffer buffer_;
    InlineHashCache::PageMemo lastPage_;
    bool fresh_ = true;
};

}  // namespace

asio::awaitable<void> Serve(const ServerParts& parts, tcp::socket socket, Admission::Slot slot) {
    const Admission::Slot held = std::move(slot);
    Connection connection(parts, std::move(socket));
    co_await connection.Run();
}

void RefuseAtOnce(tcp::socket& socket) {
    error_code ec;
    socket.non_blocking(true, ec);
    std::array<char, 16384> sink{};
    const auto drain = [&] {
        for (int i = 0; i < 16 && !ec; ++i) socket.read_some(asio::buffer(sink), ec);
    };
    drain();
    Response response;
    response.status = 503;
    response.body = std::string(ReasonPhrase(503));
    response.headers.emplace_back("Retry-After", kRetryAfter);
    const std::string head = SerializeHead(response, NowDate(), ConnectionHeader::Close);
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(response.body)};
    // A new connection's send buffer is empty, so the few bytes go out in one write.
    ec = {};
    socket.write_some(buffers, ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    ec = {};
    drain();
    socket.close(ec);
}

}  // namespace platform::http::detail
