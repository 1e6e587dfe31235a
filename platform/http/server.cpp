// The socket side of the server on Boost.Asio: the listener, the accept loop and admission of
// connections, the I/O threads. A connection itself is served in detail/connection.cpp.
#include "platform/http/server.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/http/detail/admission.hpp"
#include "platform/http/detail/banner.hpp"
#include "platform/http/detail/connection.hpp"
#include "platform/http/detail/cores.hpp"
#include "platform/http/detail/memory_trim.hpp"
#include "platform/http/detail/router.hpp"
#include "platform/http/detail/worker_pool.hpp"
#include "platform/log/log.hpp"

namespace platform::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using detail::Admission;

namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
// How long accepting pauses after an error of the moment (out of descriptors or memory): long
// enough not to spin on a listener that stays readable, short enough to go on soon after.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

unsigned Cores() { return detail::UsableCores(); }

// One I/O thread per core: the stored pages, answered from memory, run on the I/O threads, and
// with half the cores (the default before) they left the other half idle under a load of them
// while their connections queued (p99 at 1,000 connections twice what it is with all cores). The
// worker pool's handlers mostly wait on the database or a remote, so sharing the cores with them
// costs the I/O threads little.
unsigned DefaultIOThreads() { return std::min(16u, std::max(2u, Cores())); }

unsigned DefaultWorkers() { return std::max(128u, 16 * Cores()); }

// RaiseDescriptorLimit lifts the soft open-file limit to the hard one (the ceiling a process may
// raise itself to) and returns the limit in force.
std::uint64_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

// Errors of accept that say something about this moment (descriptors, memory, a peer that gave
// up), not about the listener: serving goes on after a short pause.
bool TransientAcceptError(const error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
           ec == asio::error::connection_aborted || ec == asio::error::connection_reset || ec.value() == ENFILE ||
           ec.value() == EPERM || ec.value() == EPROTO;
}

detail::ClientKey ClientOf(const tcp::socket& socket) {
    error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec) return {};
    const auto address = endpoint.address();
    const auto v6 = address.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()) : address.to_v6();
    return v6.to_bytes();
}

}  // namespace

struct Server::Impl {
    Config config;
    detail::Router router;
    // Before io: connections still in the I/O context hold places and watchlist entries, and refer
    // to the parts, when that is destroyed.
    std::optional<Admission> admission;
    detail::Watchlist watchlist{config};
    detail::InlineHashCache inlineHashes;
    detail::WriteBudget budget{config.heldAnswerBytes};
    std::atomic<bool> draining{false};
    std::atomic<std::uint64_t> refusedStopping{0};
    // Set once admission is made (in Listen), for readers on other threads.
    std::atomic<const Admission*> admitted{nullptr};
    detail::ServerParts parts{config, router,   workers,  watchlist,      inlineHashes,
                              budget, draining, refusedStopping};  // workers is bound, not used, before it is built
    detail::MemoryTrim trim;
    // One I/O context per I/O thread, each run by its one thread: connections are dealt out to
    // them in turn, so a connection's steps never move between threads, need no strand, and the
    // threads do not take turns at one shared epoll (which left a tail at 1,000 connections).
    // The first also runs the sweep and the drain (the accept loop has its own, below).
    std::vector<std::unique_ptr<asio::io_context>> ios;
    asio::io_context& io;
    // The accept loop has a context and a thread of its own: on the first I/O thread each accept's
    // completion waited its turn behind every handler queued there, so under load one connection
    // was taken per round of the served ones, and a thousand new ones waited seconds for their
    // first answer.
    asio::io_context acceptIo{1};
    std::size_t nextIo = 0;  // used by the accept loop only
    // The accept loop and what a clean stop does to the listener run here, never at once.
    asio::strand<asio::io_context::executor_type> acceptStrand{acceptIo.get_executor()};
    detail::WorkerPool workers;  // after io: joined first, while the I/O context still takes their posts
    detail::OncePerMinute acceptWarn;
    std::mutex mutex;  // guards acceptor, stopped and the grace's end between Listen and Stop
    std::optional<tcp::acceptor> acceptor;
    bool stopped = false;
    std::atomic<bool> stopping{false};  // Stopping(): a Shutdown or a Stop was asked
    std::optional<std::chrono::steady_clock::time_point> graceEnd;

    explicit Impl(Config c)
        : config(std::move(c)),
          ios(MakeContexts(config.ioThreads != 0 ? config.ioThreads : DefaultIOThreads())),
          io(*ios.front()),
          workers(config.workers != 0 ? config.workers : DefaultWorkers(),
                  config.baseWorkers != 0 ? config.baseWorkers : Cores(), config.workerIdleTimeout) {}

    static std::vector<std::unique_ptr<asio::io_context>> MakeContexts(unsigned n) {
        std::vector<std::unique_ptr<asio::io_context>> out;
        for (unsigned i = 0; i < std::max(1u, n); ++i) {
            out.push_back(std::make_unique<asio::io_context>(1));
            // A context makes its reactor (an epoll and an event descriptor) on first use; made
            // here, so that a context's first connection, accepted while descriptors have run out,
            // does not fail to make it (an exception that ended the process).
            asio::steady_timer reactorNow(*out.back());
        }
        return out;
    }
    void StopAll() {
        acceptIo.stop();
        for (auto& context : ios) context->stop();
    }
    asio::awaitable<void> Accept(tcp::acceptor& listener, error_code& failure);
    asio::awaitable<void> Sweep();
    asio::awaitable<void> Drain(std::chrono::steady_clock::time_point end);
    void BeginDrain(std::chrono::steady_clock::time_point end);
    Admission::Result Admit(const detail::ClientKey& client);
    void Take(tcp::socket socket);
};

// Sweep enforces the connections' time-outs until the I/O context stops.
asio::awaitable<void> Server::Impl::Sweep() {
    asio::steady_timer tick(io);
    for (;;) {
        tick.expires_after(watchlist.Tick());
        auto [ec] = co_await tick.async_wait(kTuple);
        if (ec) co_return;
        const std::int64_t now = detail::Watchlist::Now();
        watchlist.Sweep(now);
        if (admission) {
            admission->ReportRefusals();
            if (config.trimMemory) trim.Tick(now, admission->Open(), budget.Held());
        }
    }
}

// Drain ends serving once the last connection has gone or at the grace's end.
asio::awaitable<void> Server::Impl::Drain(std::chrono::steady_clock::time_point end) {
    asio::steady_timer tick(io);
    while (admission && admission->Open() > 0 && std::chrono::steady_clock::now() < end) {
        tick.expires_after(std::chrono::milliseconds(5));
        auto [ec] = co_await tick.async_wait(kTuple);
        if (ec) co_return;
    }
    const std::lock_guard lock(mutex);
    stopped = true;
    StopAll();
}

// BeginDrain closes the listener and the idle connections (on the I/O threads) and starts Drain.
void Server::Impl::BeginDrain(std::chrono::steady_clock::time_point end) {
    asio::post(acceptStrand, [this, end] {
        if (acceptor) {
            error_code ec;
            acceptor->close(ec);
        }
        watchlist.CloseIdle();
        asio::co_spawn(io, Drain(end), asio::detached);
    });
}

// Admit takes a place for a new connection; at the cap, the connection idle longest is closed to
// make room for it (unless its own address has its share already).
Admission::Result Server::Impl::Admit(const detail::ClientKey& client) {
    auto admitted = admission->Admit(client);
    if (!admitted.slot && admitted.refusal == Admission::Refusal::Cap && admission->ClientFull(client)) {
        admitted.refusal = Admission::Refusal::ClientCap;
    } else if (!admitted.slot && admitted.refusal == Admission::Refusal::Cap && watchlist.EvictLongestIdle()) {
        auto over = admission->AdmitOverCap(client);
        if (!over.slot) admission->CountRefusal(over.refusal);
        return over;
    }
    if (!admitted.slot) admission->CountRefusal(admitted.refusal);
    return admitted;
}

asio::awaitable<void> Server::Impl::Accept(tcp::acceptor& listener, error_code& failure) {
    asio::steady_timer pause(acceptIo);
    for (;;) {
        // Each connection lives on one I/O context (one thread): its time-outs fire there too.
        asio::io_context& home = *ios[nextIo++ % ios.size()];
        auto [ec, accepted] = co_await listener.async_accept(home.get_executor(), kTuple);
        if (ec) {
            // A stop closes the listener, maybe before this loop's first accept.
            if (stopping.load()) co_return;
            if (TransientAcceptError(ec)) {
                if (acceptWarn.Due()) platform::log::Warn("accept failed, pausing", {{"error", ec.message()}});
                pause.expires_after(kAcceptPause);
                co_await pause.async_wait(kTuple);
                continue;
            }
            failure = ec;
            StopAll();
            co_return;
        }
        Take(tcp::socket(std::move(accepted)));
    }
}

// Take admits an accepted connection and starts serving it on its socket's I/O context, or
// refuses it at once.
void Server::Impl::Take(tcp::socket socket) {
    auto admitted = Admit(ClientOf(socket));
    if (!admitted.slot) {
        detail::RefuseAtOnce(socket);
        return;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const auto executor = socket.get_executor();
    asio::co_spawn(executor, detail::Serve(parts, std::move(socket), std::move(*admitted.slot)), asio::detached);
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
    if (colon == std::string_view::npos)
        return platform::Fail(platform::Code::invalid, "missing port in address " + std::string(address));
    std::string_view host = address.substr(0, colon);
    const std::string_view portText = address.substr(colon + 1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || port > 65535) {
        return platform::Fail(platform::Code::invalid, "invalid port in address " + std::string(address));
    }
    const auto portNumber = static_cast<unsigned short>(port);
    if (host.empty()) return tcp::endpoint(asio::ip::address_v4::any(), portNumber);
    error_code parseError;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        const auto ip = asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), parseError);
        if (parseError)
            return platform::Fail(platform::Code::invalid, "invalid IPv6 host in address " + std::string(address));
        return tcp::endpoint(ip, portNumber);
    }
    const auto ip = asio::ip::make_address_v4(std::string(host), parseError);
    if (parseError)
        return platform::Fail(platform::Code::invalid, "invalid IPv4 host in address " + std::string(address));
    return tcp::endpoint(ip, portNumber);
}

}  // namespace

platform::Status CheckListenAddress(std::string_view address) {
    if (auto endpoint = ParseAddress(address); !endpoint) return std::unexpected(endpoint.error());
    return {};
}

namespace {

// OpenHost is the host to print for opening the server: loopback when it listens on every address.
std::string OpenHost(const asio::ip::address& bound) {
    if (bound.is_unspecified()) return bound.is_v6() ? "[::1]" : "127.0.0.1";
    return bound.is_v6() ? "[" + bound.to_string() + "]" : bound.to_string();
}

}  // namespace

platform::Status Server::Listen(std::string_view address, std::function<void(unsigned short)> onBound) {
    auto endpoint = ParseAddress(address);
    if (!endpoint) return std::unexpected(platform::Wrap("failed to listen: ", endpoint.error()));
    const std::size_t cap = std::min(impl_->config.maxConnections, detail::DescriptorCap(RaiseDescriptorLimit()));
    impl_->admission.emplace(cap, impl_->config.maxConnsPerClient);
    impl_->admitted.store(&*impl_->admission, std::memory_order_release);

    tcp::acceptor* listener = nullptr;
    {
        const std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return {};
        auto& acceptor = impl_->acceptor.emplace(impl_->acceptIo);
        error_code ec;
        acceptor.open(endpoint->protocol(), ec);
        // Lets a restarted server bind while old connections linger in TIME_WAIT; a port that
        // another socket listens on still fails to bind.
        if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(*endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            impl_->acceptor.reset();
            return platform::Fail(platform::Code::unavailable, "failed to listen: " + ec.message());
        }
        listener = &acceptor;
        // A Shutdown that came while binding: serve the drain only.
        if (impl_->graceEnd) impl_->BeginDrain(*impl_->graceEnd);
    }
    const auto bound = listener->local_endpoint();
    if (impl_->config.startupBox) {
        const std::string host = bound.address().to_string();
        const std::string open = OpenHost(bound.address());
        const std::string box = detail::StartupBox({impl_->config.appName, host, open, bound.port(),
                                                    impl_->router.HandlerCount(), static_cast<long>(getpid())});
        std::fwrite(box.data(), 1, box.size(), stdout);
        std::fflush(stdout);
    }
    if (onBound) onBound(bound.port());

    error_code failure;
    asio::co_spawn(impl_->acceptStrand, impl_->Accept(*listener, failure), asio::detached);
    asio::co_spawn(impl_->io, impl_->Sweep(), asio::detached);
    // The others have no work of their own until a connection comes: the guards keep them running.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::vector<std::jthread> runners;
    guards.push_back(asio::make_work_guard(impl_->acceptIo));
    runners.emplace_back([this] { impl_->acceptIo.run(); });
    for (std::size_t i = 1; i < impl_->ios.size(); ++i) {
        asio::io_context& context = *impl_->ios[i];
        guards.push_back(asio::make_work_guard(context));
        runners.emplace_back([&context] { context.run(); });
    }
    impl_->io.run();
    impl_->StopAll();
    runners.clear();
    if (failure) return platform::Fail(platform::Code::unavailable, "accept: " + failure.message());
    return {};
}

void Server::Shutdown(std::chrono::nanoseconds grace) {
    const std::lock_guard lock(impl_->mutex);
    impl_->stopping.store(true);
    if (impl_->stopped || impl_->graceEnd) return;
    impl_->graceEnd = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(grace);
    // Before the connections look at it: one that goes idle after this closes itself.
    impl_->draining.store(true, std::memory_order_release);
    if (impl_->acceptor) impl_->BeginDrain(*impl_->graceEnd);
}

bool Server::Stopping() const { return impl_->stopping.load(); }

ConnectionCounts Server::Connections() const {
    ConnectionCounts counts;
    counts.refusedStopping = impl_->refusedStopping.load(std::memory_order_relaxed);
    if (const Admission* admission = impl_->admitted.load(std::memory_order_acquire)) {
        counts.open = admission->Open();
        counts.refusedAtCap = admission->RefusedAtCap();
        counts.refusedPerClient = admission->RefusedPerClient();
    }
    return counts;
}

void Server::Stop() {
    const std::lock_guard lock(impl_->mutex);
    impl_->stopping.store(true);
    impl_->stopped = true;
    impl_->StopAll();
}

}  // namespace platform::http
