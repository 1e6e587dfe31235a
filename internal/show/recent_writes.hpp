// RecentWrites remembers, for a short while, the shows this process has just written (or seen
// another process write) and the primary's WAL position after the write, so their next reads go
// to the primary until the replica has replayed that far: a visitor never sees the page of a show
// it just caused to be stored vanish or go back in time.
//
// An entry is kept for `keep` (REPLICA_MAX_LAG): by then the replica has either replayed it or
// lags more than that and is skipped altogether. Thread-safe; small (one entry per show written
// in the last few seconds), pruned on every note.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace showdial::show {

class RecentWrites {
public:
    using Clock = std::chrono::steady_clock;
    explicit RecentWrites(std::chrono::milliseconds keep) : keep_(keep) {}

    // Note remembers a write; `id` 0 when the show's row id is not known (a change heard of by title id).
    void Note(std::string_view ttid, std::int32_t id, std::uint64_t lsn, Clock::time_point now = Clock::now());
    // NoteId gives the show's row id the title id's pending write (same position, same end), once.
    void NoteId(std::string_view ttid, std::int32_t id, Clock::time_point now = Clock::now());
    // The WAL position a read of the show must wait for, or nullopt when none is pending.
    std::optional<std::uint64_t> ForTtid(std::string_view ttid, Clock::time_point now = Clock::now());
    std::optional<std::uint64_t> ForId(std::int32_t id, Clock::time_point now = Clock::now());

private:
    struct Entry {
        std::uint64_t lsn = 0;
        Clock::time_point until;
    };
    void Prune(Clock::time_point now);

    const std::chrono::milliseconds keep_;
    std::mutex mu_;
    std::unordered_map<std::string, Entry> byTtid_;
    std::unordered_map<std::int32_t, Entry> byId_;
};

}  // namespace showdial::show
