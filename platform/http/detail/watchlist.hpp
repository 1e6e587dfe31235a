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
        // Since when the connection waits for a request of which no byte has come (new, or kept
        // alive), kNever while it serves one; kEvicted once chosen to make room.
        std::atomic<std::int64_t> idleSince{kNever};
        // Bytes an answer that the client has not taken at once keeps alive (see WriteBudget).
        std::atomic<std::size_t> held{0};
        std::list<std::shared_ptr<Watched>>::iterator entry{};  // its place in the list
    };
    static constexpr std::int64_t kNever = INT64_MAX;
    static constexpr std::int64_t kExpired = INT64_MIN;
    static constexpr std::int64_t kEvicted = INT64_MIN;

    explicit Watchlist(const Config& config);

    std::shared_ptr<Watched> Add(boost::asio::ip::tcp::socket& socket);
    void Remove(const std::shared_ptr<Watched>& watched);
    // Sweep closes what is overdue at `now`.
    void Sweep(std::int64_t now);
    // CloseIdle closes every connection that waits for a request (a clean stop).
    void CloseIdle();
    // EvictLongestIdle closes the connection that has waited longest for a request, to make room
    // for a new one; false when every connection is serving one.
    bool EvictLongestIdle();
    // Shed closes the connections whose answers made the least progress lately (their write
    // deadline is the oldest) until they hold at least `excess` bytes together.
    void Shed(std::size_t excess);
    std::chrono::nanoseconds Tick() const { return tick_; }

    static std::int64_t Now();

private:
    std::chrono::nanoseconds tick_;
    std::mutex mutex_;
    std::list<std::shared_ptr<Watched>> list_;
};

}  // namespace platform::http::detail
