// Popularity written behind: a stored page's request adds one to its show's count in memory and
// is answered at once; a thread of its own writes what is pending every `every`, all shows in one
// statement (Rows::FlushPopularity).
//
// Exact through a database outage or restart: a batch whose write failed is kept as it is, with
// its sequence number, and sent again before anything newer; the statement claims the number for
// this instance in the same transaction, so a batch that did commit although its answer was lost
// is not applied twice. New counts meanwhile gather for the next batch. At most `maxShows`
// distinct shows are held pending; increments of further shows are lost and logged with their
// number. Close writes what is left (within a grace) and logs what it could not write.
//
// The claims table keeps one row per instance; instances come and go, so the flushes also drop
// the rows of instances that have written nothing for `PopularityPruning::age`, once every
// `PopularityPruning::every` (the first with the first flush). Dropping a row is safe for the once-only rule as long as no
// live instance still sends a batch claimed before it: so a batch in doubt for `giveUpAfter`
// (shorter than the age, so its claim, if it committed, is younger than any row dropped) is given
// up and logged as lost.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/show/show_store.hpp"

namespace showdial::show {

// How the claims of instances gone are dropped (see above); giveUpAfter must be shorter than age.
struct PopularityPruning {
    std::chrono::milliseconds every = std::chrono::hours(1);
    std::chrono::seconds age = std::chrono::days(7);
    std::chrono::milliseconds giveUpAfter = std::chrono::days(6);
};

class PopularityWriteBehind {
public:

    PopularityWriteBehind(ShowStore& store, std::chrono::milliseconds every, std::chrono::milliseconds timeout,
                          std::size_t maxShows = 100000, PopularityPruning pruning = {});
    ~PopularityWriteBehind();
    PopularityWriteBehind(const PopularityWriteBehind&) = delete;
    PopularityWriteBehind& operator=(const PopularityWriteBehind&) = delete;

    void Add(std::string_view ttImdb);

    // Flush writes what is pending now; true when nothing is left pending.
    bool Flush();
    // Close stops the thread and flushes until nothing is pending or `grace` has passed. Later
    // increments are still counted in memory but no longer written. A second Close does nothing.
    void Close(std::chrono::milliseconds grace);

    // Increments counted and not yet written, and those lost (beyond the bound, or at Close).
    std::int64_t Pending() const { return pending_.load(std::memory_order_relaxed); }
    std::int64_t Lost() const { return lost_.load(std::memory_order_relaxed); }
    std::int64_t Flushes() const { return flushes_.load(std::memory_order_relaxed); }
    std::int64_t FailedFlushes() const { return failedFlushes_.load(std::memory_order_relaxed); }

private:
    struct Shard {
        std::mutex mu;
        std::unordered_map<std::string, std::int64_t> counts;
    };
    bool FlushLocked();
    void PruneLocked();
    void Run(std::stop_token stop);

    ShowStore& store_;
    std::chrono::milliseconds every_;
    std::chrono::milliseconds timeout_;
    std::size_t maxShows_;
    std::vector<Shard> shards_;
    std::atomic<std::size_t> shows_{0};  // distinct shows pending in the shards
    std::atomic<std::int64_t> pending_{0};
    std::atomic<std::int64_t> lost_{0};
    std::atomic<std::int64_t> lostLogged_{0};
    std::atomic<std::int64_t> flushes_{0};
    std::atomic<std::int64_t> failedFlushes_{0};

    std::mutex flushMu_;  // one flush at a time; guards the fields below
    std::string instance_;
    std::uint64_t seq_ = 0;
    std::optional<PopularityBatch> inDoubt_;
    std::chrono::steady_clock::time_point inDoubtSince_{};
    PopularityPruning pruning_;
    std::chrono::steady_clock::time_point nextPrune_{};  // the first flush prunes
    bool failing_ = false;  // the last flush failed (logged once until one succeeds)

    std::mutex wakeMu_;
    std::condition_variable_any wake_;
    std::atomic<bool> closed_{false};
    std::jthread thread_;
};

}  // namespace showdial::show
