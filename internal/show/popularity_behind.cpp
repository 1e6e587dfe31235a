/*
 * Gathers popularity counts in sharded maps and writes them to the store in numbered batches from
 * a background thread. Add touches one shard only, while a flush, serialised by flushMu_, empties
 * the shards one by one into a single batch. A batch whose write failed is held apart and must be
 * settled before a newer one is built, since the sequence numbers have to reach the store in
 * order. Counts stay in pending_ until they are written or given up. Close ends the thread first
 * and then flushes on the calling thread.
 */
#include "internal/show/popularity_behind.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>

#include "platform/log/log.hpp"

namespace showdial::show {
namespace {

namespace log = platform::log;

// An instance's name in popularity_flushes: random, so that two processes never share one.
std::string NewInstanceName() {
    // Four random 32-bit values at 8 hex digits each make 32 characters, and the 33rd byte holds
    // the terminating zero.
    std::random_device rd;
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", rd(), rd(), rd(), rd());
    return text;
}

constexpr std::size_t kShards = 16;

}  // namespace

PopularityWriteBehind::PopularityWriteBehind(ShowStore& store, std::chrono::milliseconds every,
                                             std::chrono::milliseconds timeout, std::size_t maxShows,
                                             PopularityPruning pruning)
    : store_(store),
      every_(std::max(every, std::chrono::milliseconds(1))),
      timeout_(timeout),
      maxShows_(maxShows),
      shards_(kShards),
      instance_(NewInstanceName()),
      pruning_(pruning) {
    // Started in the body, once every member exists, because Run uses them at once. The interval
    // is at least 1 ms so that the loop cannot spin.
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

// A grace of zero still makes one attempt to write, unless Close was called earlier.
PopularityWriteBehind::~PopularityWriteBehind() { Close(std::chrono::milliseconds(0)); }

void PopularityWriteBehind::Add(std::string_view ttImdb) {
    Shard& shard = shards_[std::hash<std::string_view>{}(ttImdb) % shards_.size()];
    std::lock_guard lock(shard.mu);
    auto it = shard.counts.find(std::string(ttImdb));
    if (it == shard.counts.end()) {
        // Only a show that is not yet pending can be turned away. With a bound of 2 and A and B
        // pending, a request for C is lost while A and B go on counting.
        if (shows_.load(std::memory_order_relaxed) >= maxShows_) {
            lost_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        shows_.fetch_add(1, std::memory_order_relaxed);
        it = shard.counts.emplace(std::string(ttImdb), 0).first;
    }
    ++it->second;
    // Done under the shard's lock, so a flush cannot take this count and subtract it before it was
    // added.
    pending_.fetch_add(1, std::memory_order_relaxed);
}

bool PopularityWriteBehind::Flush() {
    std::lock_guard lock(flushMu_);
    return FlushLocked();
}

// The caller must hold flushMu_. Returns true also when there was nothing to write.
bool PopularityWriteBehind::FlushLocked() {
    // Logs only what was lost since the last report: with 10 lost and 7 logged, the warning says
    // 3.
    if (const std::int64_t lost = lost_.load(std::memory_order_relaxed), logged = lostLogged_.exchange(lost);
        lost > logged) {
        log::Warn("popularity increments lost", {{"count", std::to_string(lost - logged)},
                                                 {"reason", "too many shows pending"}});
    }
    // pending_ falls only on success. failing_ keeps an outage down to one warning at its start
    // and one message at its end.
    auto send = [&](const PopularityBatch& batch) {
        const auto st = store_.FlushPopularity(platform::pg::Context::WithTimeout(timeout_), batch);
        flushes_.fetch_add(1, std::memory_order_relaxed);
        if (st) {
            pending_.fetch_sub(batch.total, std::memory_order_relaxed);
            if (failing_) log::Info("popularity written again", {{"count", std::to_string(batch.total)}});
            failing_ = false;
            return true;
        }
        failedFlushes_.fetch_add(1, std::memory_order_relaxed);
        if (!failing_) {
            log::Warn("popularity not written, kept for the next try",
                      {{"count", std::to_string(batch.total)}, {"error", st.error()}});
        }
        failing_ = true;
        return false;
    };
    PruneLocked();
    if (inDoubt_ && std::chrono::steady_clock::now() - inDoubtSince_ >= pruning_.giveUpAfter) {
        // Its claim may be pruned by now: sending it again could count it twice.
        log::Error("popularity increments lost",
                   {{"count", std::to_string(inDoubt_->total)}, {"reason", "batch in doubt too long"}});
        pending_.fetch_sub(inDoubt_->total, std::memory_order_relaxed);
        lost_.fetch_add(inDoubt_->total, std::memory_order_relaxed);
        // Counted as logged too, since the error above has reported it; otherwise the next flush
        // would warn about the same loss again.
        lostLogged_.fetch_add(inDoubt_->total, std::memory_order_relaxed);
        inDoubt_.reset();
    }
    if (inDoubt_) {
        // Sent again unchanged, under its old number. On failure the newer counts stay in the
        // shards: a higher number claimed first would make the store take this batch for one
        // already applied.
        if (!send(*inDoubt_)) return false;
        inDoubt_.reset();
    }
    PopularityBatch batch;
    for (Shard& shard : shards_) {
        std::unordered_map<std::string, std::int64_t> counts;
        {
            std::lock_guard lock(shard.mu);
            // The swap keeps the lock short, so requests are not held up while the batch is built.
            counts.swap(shard.counts);
        }
        shows_.fetch_sub(counts.size(), std::memory_order_relaxed);
        for (auto& [ttid, n] : counts) {
            // A column of int: a count beyond it (never within one interval) goes in parts.
            while (n > 0) {
                // A count of 3,000,000,000 becomes two entries for the same show, 2,147,483,647
                // and 852,516,353.
                const auto part = static_cast<std::int32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::int32_t>::max()));
                batch.ttids.push_back(ttid);
                batch.counts.push_back(part);
                batch.total += part;
                n -= part;
            }
        }
    }
    if (batch.ttids.empty()) return true;
    batch.instance = instance_;
    // A number is taken only for a batch that has something in it, and no later batch gets it
    // again, whether or not the send succeeds.
    batch.seq = ++seq_;
    if (send(batch)) return true;
    inDoubt_ = std::move(batch);
    // Set once, at the first failure. Retries do not move it, so giveUpAfter measures the whole
    // time in doubt.
    inDoubtSince_ = std::chrono::steady_clock::now();
    return false;
}

void PopularityWriteBehind::PruneLocked() {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextPrune_) return;
    // Tried again only after `every` also when it failed: while the database is away the flush
    // itself is tried every interval, and the rows can wait.
    nextPrune_ = now + pruning_.every;
    // A failure here is only logged and does not affect the result of the flush.
    if (const auto st = store_.ForgetOldFlushes(platform::pg::Context::WithTimeout(timeout_), pruning_.age); !st) {
        log::Warn("old popularity claims not dropped", {{"error", st.error()}});
    }
}

void PopularityWriteBehind::Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(wakeMu_);
            // The predicate is constantly false, so spurious wake-ups are ignored and only the
            // interval or a stop request ends the wait.
            wake_.wait_for(lock, stop, every_, [] { return false; });
        }
        // No flush on the way out: Close does the last ones after joining the thread.
        if (stop.stop_requested()) break;
        Flush();
    }
}

void PopularityWriteBehind::Close(std::chrono::milliseconds grace) {
    if (closed_.exchange(true)) return;
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    const auto end = std::chrono::steady_clock::now() + grace;
    std::lock_guard lock(flushMu_);
    // The end is checked only after a failed flush, so there is at least one attempt, and one that
    // has begun may run past the grace by its own timeout.
    while (!FlushLocked() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Includes a batch still in doubt, whose write may have been committed although no answer
    // came.
    if (const std::int64_t left = pending_.load(std::memory_order_relaxed); left > 0) {
        log::Error("popularity increments lost", {{"count", std::to_string(left)}, {"reason", "not written at stop"}});
    }
}

}  // namespace showdial::show
