// The time-outs of every connection, enforced by one sweep (see Watchlist).
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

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

}  // namespace platform::http::detail
