// The sweep of connection deadlines: see watchlist.hpp.
#include "platform/http/detail/watchlist.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <vector>

namespace platform::http::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

Watchlist::Watchlist(const Config& config) {
    // A tick of an eighth of the shortest time-out keeps them within an eighth of their length.
    const auto shortest = std::min({config.headTimeout, config.idleTimeout, config.writeTimeout});
    tick_ = std::clamp<std::chrono::nanoseconds>(shortest / 8, std::chrono::milliseconds(5), std::chrono::seconds(1));
}

std::int64_t Watchlist::Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::shared_ptr<Watchlist::Watched> Watchlist::Add(tcp::socket& socket) {
    auto watched = std::make_shared<Watched>(socket.get_executor());
    watched->socket = &socket;
    watched->deadline.store(kNever, std::memory_order_relaxed);
    const std::lock_guard lock(mutex_);
    watched->entry = list_.insert(list_.end(), watched);
    return watched;
}

void Watchlist::Remove(const std::shared_ptr<Watched>& watched) {
    const std::lock_guard lock(mutex_);
    list_.erase(watched->entry);
}

namespace {

// CloseOn closes the socket on the connection's strand, if `still` holds there.
template <class Still>
void CloseOn(const std::shared_ptr<Watchlist::Watched>& watched, Still still) {
    asio::post(watched->executor, [watched, still] {
        if (watched->socket == nullptr || !still(*watched)) return;
        error_code ec;
        watched->socket->close(ec);
    });
}

}  // namespace

void Watchlist::CloseIdle() {
    const std::lock_guard lock(mutex_);
    for (const auto& watched : list_) {
        // Checked again on the strand: a connection whose request began meanwhile is let finish.
        CloseOn(watched, [](const Watched& w) { return w.idleSince.load(std::memory_order_relaxed) != kNever; });
    }
}

bool Watchlist::EvictLongestIdle() {
    const std::lock_guard lock(mutex_);
    for (;;) {
        std::shared_ptr<Watched> oldest;
        std::int64_t since = kNever;
        for (const auto& watched : list_) {
            const std::int64_t s = watched->idleSince.load(std::memory_order_relaxed);
            if (s != kEvicted && s < since) {
                since = s;
                oldest = watched;
            }
        }
        if (!oldest) return false;
        // Lost to the connection itself (a request began) or to another eviction: look again.
        if (!oldest->idleSince.compare_exchange_strong(since, kEvicted, std::memory_order_relaxed)) continue;
        CloseOn(oldest, [](const Watched& w) { return w.idleSince.load(std::memory_order_relaxed) == kEvicted; });
        return true;
    }
}

void Watchlist::Shed(std::size_t excess) {
    std::vector<std::pair<std::int64_t, std::shared_ptr<Watched>>> writers;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& watched : list_) {
            if (watched->held.load(std::memory_order_relaxed) == 0) continue;
            writers.emplace_back(watched->deadline.load(std::memory_order_relaxed), watched);
        }
    }
    std::sort(writers.begin(), writers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t freed = 0;
    for (auto& [deadline, watched] : writers) {
        if (freed >= excess) break;
        freed += watched->held.load(std::memory_order_relaxed);
        CloseOn(watched, [](const Watched& w) { return w.held.load(std::memory_order_relaxed) != 0; });
    }
}

void Watchlist::Sweep(std::int64_t now) {
    std::vector<std::shared_ptr<Watched>> overdue;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& watched : list_) {
            std::int64_t deadline = watched->deadline.load(std::memory_order_relaxed);
            // Marked expired only if the connection has not moved on since: a new deadline or none
            // written meanwhile wins.
            if (deadline < now && deadline != kExpired &&
                watched->deadline.compare_exchange_strong(deadline, kExpired, std::memory_order_relaxed)) {
                overdue.push_back(watched);
            }
        }
    }
    for (auto& watched : overdue) {
        asio::post(watched->executor, [watched] {
            if (watched->socket == nullptr || watched->deadline.load(std::memory_order_relaxed) != kExpired) return;
            error_code ec;
            watched->socket->close(ec);
        });
    }
}

}  // namespace platform::http::detail
