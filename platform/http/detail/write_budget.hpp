// The bytes the server keeps alive for answers that clients do not take, bounded as a whole: a
// client that asks for a large answer and never reads it would otherwise hold the answer's memory
// until its write time-out, and a few hundred of them hold gigabytes. An answer is charged only
// when its first write leaves bytes unsent (most answers go out in one write and cost nothing
// here); once the charges pass the limit, the connections that made the least progress are closed
// (Watchlist::Shed) until the excess is given back.
#pragma once

#include <atomic>
#include <cstddef>

namespace platform::http::detail {

class WriteBudget {
public:
    explicit WriteBudget(std::size_t limit) : limit_(limit) {}

    // Charge adds `bytes` and returns by how much the total is over the limit now (0 within it,
    // and always 0 when the limit is 0, which turns the budget off).
    std::size_t Charge(std::size_t bytes) {
        const std::size_t total = held_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        return limit_ != 0 && total > limit_ ? total - limit_ : 0;
    }
    void Release(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }
    std::size_t Held() const { return held_.load(std::memory_order_relaxed); }
    std::size_t Limit() const { return limit_; }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> held_{0};
};

}  // namespace platform::http::detail
