// The socket side of the server on Boost.Asio and Boost.Beast: acceptor, connection coroutines,
// request parsing with exact limits, the hop to the worker pool and writing the answers. All Beast
// code of the HTTP layer is in this file.
#include "platform/http/server.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/http/banner.hpp"
#include "platform/http/codec.hpp"
#include "platform/http/wire.hpp"
#include "platform/http/worker_pool.hpp"
#include "platform/log/log.hpp"

namespace platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Inline handlers (pages rendered from templates alone) run on the I/O threads, so they get half
// the cores; blocking handlers have the worker pool.
unsigned DefaultIOThreads() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(8u, std::max(2u, cores / 2));
}

unsigned DefaultWorkers() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max(128u, 16 * cores);
}

// The connection cap is only reachable with enough descriptors; the hard limit is the ceiling a
// process may raise itself to.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Errors of accept that say something about this moment (descriptors, memory, a peer that gave
// up), not about the listener: serving goes on after a short pause.
bool TransientAcceptError(const error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
           ec == asio::error::connection_aborted || ec == asio::error::connection_reset || ec.value() == ENFILE ||
           ec.value() == EPERM || ec.value() == EPROTO;
}

// ConnectionCount holds one place among the served connections while it lives.
struct ConnectionCount {
    std::atomic<std::size_t>& count;
    std::size_t value;
    bool held = true;
    explicit ConnectionCount(std::atomic<std::size_t>& c) : count(c), value(c.fetch_add(1) + 1) {}
    ~ConnectionCount() { Release(); }
    void Release() {
        if (held) count.fetch_sub(1);
        held = false;
    }
    ConnectionCount(const ConnectionCount&) = delete;
    ConnectionCount& operator=(const ConnectionCount&) = delete;
};

// ClientGone tells an I/O failure or an end of input (nothing to answer) from a parse error.
bool ClientGone(const error_code& ec) {
    if (!ec) return false;
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return true;
    return ec.category() != bhttp::make_error_code(bhttp::error::bad_method).category();
}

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

std::string NowDate() { return FormatHTTPDate(std::time(nullptr)); }

}  // namespace

struct Server::Impl {
    Config config;
    Router router;
    asio::io_context io;
    WorkerPool workers;  // after io: joined first, while the I/O context still takes their posts
    std::atomic<std::size_t> connections{0};
    std::mutex mutex;  // guards acceptor and stopped between Listen and Stop
    std::optional<tcp::acceptor> acceptor;
    bool stopped = false;

    explicit Impl(Config c)
        : config(std::move(c)),
          io(static_cast<int>(config.ioThreads != 0 ? config.ioThreads : DefaultIOThreads())),
          workers(config.workers != 0 ? config.workers : DefaultWorkers()) {}

    asio::awaitable<void> Accept(tcp::acceptor& listener, error_code& failure);
    asio::awaitable<void> Serve(tcp::socket socket);
    asio::awaitable<void> Reply(tcp::socket& socket, const Response& response, bool head, ConnectionHeader connection);
    asio::awaitable<void> Refuse(tcp::socket& socket, int status, std::string body);
};

asio::awaitable<void> Server::Impl::Accept(tcp::acceptor& listener, error_code& failure) {
    for (;;) {
        auto [ec, socket] = co_await listener.async_accept(kTuple);
        if (ec) {
            if (ec == asio::error::operation_aborted && stopped) co_return;
            if (TransientAcceptError(ec)) {
                asio::steady_timer pause(io, std::chrono::milliseconds(50));
                co_await pause.async_wait(kTuple);
                continue;
            }
            failure = ec;
            io.stop();
            co_return;
        }
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        asio::co_spawn(io, Serve(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> Server::Impl::Reply(tcp::socket& socket, const Response& response, bool head,
                                          ConnectionHeader connection) {
    const std::string headBytes = SerializeHead(response, NowDate(), connection);
    std::array<asio::const_buffer, 2> buffers{asio::buffer(headBytes),
                                              head ? asio::const_buffer() : asio::buffer(response.body)};
    co_await asio::async_write(socket, buffers, kTuple);
}

// Refuse answers a request that will not be served and ends the connection. The rest of what the
// client sends is read and dropped (up to a bound) before closing: closing with unread bytes would
// reset the connection and could destroy the answer before the client reads it.
asio::awaitable<void> Server::Impl::Refuse(tcp::socket& socket, int status, std::string body) {
    Response response;
    response.status = status;
    response.body = std::move(body);
    co_await Reply(socket, response, false, ConnectionHeader::Close);
    error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 16384> sink{};
    std::size_t drained = 0;
    constexpr std::size_t kDrainLimit = 2 * 4194304 + 65536;
    while (!ec && drained < kDrainLimit) {
        auto [readError, n] = co_await socket.async_read_some(asio::buffer(sink), kTuple);
        ec = readError;
        drained += n;
    }
    socket.close(ec);
}

asio::awaitable<void> Server::Impl::Serve(tcp::socket socket) {
    ConnectionCount count(connections);
    if (count.value > config.maxConnections) {
        // A refused connection gives its place back at once, not after its answer is drained.
        count.Release();
        co_await Refuse(socket, 503, std::string(ReasonPhrase(503)));
        co_return;
    }
    // Headers are bounded by the parser limit and bodies stream into the request, so the buffer
    // only ever holds one header or a slice of body.
    beast::flat_buffer buffer(16 * 1024);
    for (;;) {
        bhttp::request_parser<bhttp::string_body> parser;
        // Beast's own header limit is not exact; ours is checked on the bytes it consumed. Beast's
        // is kept looser so that it only stops a header that is far too large anyway.
        parser.header_limit(static_cast<std::uint32_t>(2 * config.headerLimit + 1024));
        parser.body_limit(config.bodyLimit);

        auto [headerError, headerBytes] = co_await bhttp::async_read_header(socket, buffer, parser, kTuple);
        // The client went away, between requests or in the middle of one: nothing to answer.
        if (ClientGone(headerError)) co_return;
        if (headerError == bhttp::error::header_limit || headerError == beast::http::error::buffer_overflow ||
            (!headerError && headerBytes > config.headerLimit)) {
            co_await Refuse(socket, 431, std::string(ReasonPhrase(431)));
            co_return;
        }
        if (headerError == bhttp::error::body_limit) {
            co_await Refuse(socket, 413, std::string(ReasonPhrase(413)));
            co_return;
        }
        if (headerError) {
            co_await Refuse(socket, 400, headerError.message());
            co_return;
        }

        if (!parser.is_done()) {
            if (EqualFoldASCII(std::string_view(parser.get()[bhttp::field::expect]), "100-continue")) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                auto [writeError, _] = co_await asio::async_write(socket, asio::buffer(kContinue), kTuple);
                if (writeError) co_return;
            }
            auto [bodyError, bodyBytes] = co_await bhttp::async_read(socket, buffer, parser, kTuple);
            (void)bodyBytes;
            if (bodyError == bhttp::error::body_limit) {
                co_await Refuse(socket, 413, std::string(ReasonPhrase(413)));
                co_return;
            }
            if (ClientGone(bodyError)) co_return;
            if (bodyError) {
                co_await Refuse(socket, 400, bodyError.message());
                co_return;
            }
        }

        bhttp::request<bhttp::string_body> message = parser.release();
        const bool keepAlive = message.keep_alive();
        const bool http10 = message.version() < 11;
        Request request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.headers.reserve(8);
        for (const auto& field : message) {
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        request.body = std::move(message.body());
        const bool head = request.method == "HEAD";

        Context ctx(std::move(request));
        if (const Endpoint* endpoint = Route(router, ctx)) {
            if (endpoint->dispatch == Dispatch::Inline) {
                RunHandler(endpoint->handler, ctx);
            } else {
                co_await RunOnWorkers(workers, [&ctx, endpoint] { RunHandler(endpoint->handler, ctx); });
            }
        }

        ConnectionHeader connection = ConnectionHeader::None;
        if (!keepAlive)
            connection = ConnectionHeader::Close;
        else if (http10)
            connection = ConnectionHeader::KeepAlive;
        co_await Reply(socket, ctx.response(), head, connection);
        if (!keepAlive) {
            error_code ec;
            socket.shutdown(tcp::socket::shutdown_send, ec);
            co_return;
        }
    }
}

Server::Server(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Server::~Server() { Stop(); }

void Server::Get(std::string_view path, Handler handler, Dispatch dispatch) {
    impl_->router.Get(path, std::move(handler), dispatch);
}

platform::Status Server::Add(std::string_view method, std::string_view path, Handler handler, Dispatch dispatch) {
    return impl_->router.Add(method, path, std::move(handler), dispatch);
}

std::size_t Server::HandlerCount() const { return impl_->router.HandlerCount(); }

namespace {

platform::Result<tcp::endpoint> ParseAddress(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return platform::Fail("missing port in address " + std::string(address));
    const std::string_view host = address.substr(0, colon);
    const std::string_view portText = address.substr(colon + 1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port > 65535) {
        return platform::Fail("invalid port in address " + std::string(address));
    }
    error_code parseError;
    const auto ip = host.empty() ? asio::ip::address_v4::any() : asio::ip::make_address_v4(host, parseError);
    if (parseError) return platform::Fail("invalid IPv4 host in address " + std::string(address));
    return tcp::endpoint(ip, static_cast<unsigned short>(port));
}

}  // namespace

platform::Status Server::Listen(std::string_view address, std::function<void(unsigned short)> onBound) {
    auto endpoint = ParseAddress(address);
    if (!endpoint) return std::unexpected(platform::Wrap("failed to listen: ", endpoint.error()));
    RaiseDescriptorLimit();

    tcp::acceptor* listener = nullptr;
    {
        const std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return {};
        auto& acceptor = impl_->acceptor.emplace(impl_->io);
        error_code ec;
        acceptor.open(tcp::v4(), ec);
        // Lets a restarted server bind while old connections linger in TIME_WAIT; a port that
        // another socket listens on still fails to bind.
        if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(*endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            impl_->acceptor.reset();
            return platform::Fail("failed to listen: " + ec.message());
        }
        listener = &acceptor;
    }
    const auto bound = listener->local_endpoint();
    if (impl_->config.startupBox) {
        const std::string box = StartupBox({impl_->config.appName, bound.address().to_string(), bound.port(),
                                            impl_->router.HandlerCount(), static_cast<long>(getpid())});
        std::fwrite(box.data(), 1, box.size(), stdout);
        std::fflush(stdout);
    }
    if (onBound) onBound(bound.port());

    error_code failure;
    asio::co_spawn(impl_->io, impl_->Accept(*listener, failure), asio::detached);
    const unsigned threads = impl_->config.ioThreads != 0 ? impl_->config.ioThreads : DefaultIOThreads();
    std::vector<std::jthread> runners;
    for (unsigned i = 1; i < threads; ++i) {
        runners.emplace_back([this] { impl_->io.run(); });
    }
    impl_->io.run();
    runners.clear();
    if (failure) return platform::Fail("accept: " + failure.message());
    return {};
}

void Server::Stop() {
    const std::lock_guard lock(impl_->mutex);
    impl_->stopped = true;
    impl_->io.stop();
}

}  // namespace platform::http
