// One client connection of the server: reading requests with their limits and time-outs, the hop
// to the worker pool, writing the answers, and refusing what is not served. Asio and Beast are
// seen only here and in server.cpp.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "platform/http/detail/admission.hpp"
#include "platform/http/detail/router.hpp"
#include "platform/http/detail/security_headers.hpp"
#include "platform/http/detail/worker_pool.hpp"
#include "platform/http/server.hpp"

namespace platform::http::detail {

// Watchlist holds the deadline of every connection's pending read or write. Arming a timer for
// each operation would cost the reactor's timer lock twice per read and per write; instead a
// connection stores its deadline in an atomic, and one sweep over the list every `Tick()` closes
// the connections whose deadline has passed (on the connection's own strand). A time-out thus fires
// up to one tick late.
class Watchlist {
public:
    // Watched is one connection's entry; the connection clears `socket` before the socket goes.
    struct Watched {
        explicit Watched(boost::asio::any_io_executor e) : executor(std::move(e)) {}
        boost::asio::any_io_executor executor;
        boost::asio::ip::tcp::socket* socket = nullptr;         // used on the strand only
        std::atomic<std::int64_t> deadline;                     // steady-clock nanoseconds, or kNever / kExpired
        std::list<std::shared_ptr<Watched>>::iterator entry{};  // its place in the list
    };
    static constexpr std::int64_t kNever = INT64_MAX;
    static constexpr std::int64_t kExpired = INT64_MIN;

    explicit Watchlist(const Config& config);

    std::shared_ptr<Watched> Add(boost::asio::ip::tcp::socket& socket);
    void Remove(const std::shared_ptr<Watched>& watched);
    // Sweep closes what is overdue at `now`.
    void Sweep(std::int64_t now);
    std::chrono::nanoseconds Tick() const { return tick_; }

    static std::int64_t Now();

private:
    std::chrono::nanoseconds tick_;
    std::mutex mutex_;
    std::list<std::shared_ptr<Watched>> list_;
};

// ServerParts are what every connection shares; they outlive every connection.
struct ServerParts {
    const Config& config;
    const Router& router;
    WorkerPool& workers;
    Watchlist& watchlist;
    InlineHashCache& inlineHashes;
};

// Serve runs the connection until the client leaves, a time-out or a refused request ends it.
// The socket's executor must be a strand: the time-outs fire on it.
boost::asio::awaitable<void> Serve(const ServerParts& parts, boost::asio::ip::tcp::socket socket, Admission::Slot slot);

// RefuseAtOnce answers 503 to a connection that gets no place and closes it without waiting: only
// what the client has already sent is read (so that closing does not reset the connection under
// the answer), and the descriptor is free when this returns.
void RefuseAtOnce(boost::asio::ip::tcp::socket& socket);

}  // namespace platform::http::detail
