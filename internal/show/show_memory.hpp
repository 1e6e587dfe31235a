// ShowMemory: the stored shows' records this instance has read (title id -> show row), so that
// a stored show is answered with no database round trip. Bounded in number; when full, the
// least recently found record leaves.
//
// It is trusted only while the instance listens for changes (the show channel, listener.hpp):
// the listener's drop makes it untrusted at once, and the next LISTEN confirmed clears it and
// trusts it again, since changes made while nobody listened were not heard. While untrusted the
// page logic asks the database first and keeps the memory only for an outage: a record held is
// still answered when the database cannot be reached.
//
// A reader that looked a show up in the database puts the row in with the epoch it took before
// asking: when a change was heard meanwhile (the epoch moved), the row may be older than the
// change and is not kept.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/sqlc/models.hpp"

namespace showdial::show {

class ShowMemory {
public:
    explicit ShowMemory(std::size_t capacity, std::size_t shards = 16);

    // Find gives the record held for the id, trusted or not.
    std::optional<sqlc::TvShow> Find(std::string_view ttImdb);
    // Epoch is taken before a database lookup whose row may be put in.
    std::uint64_t Epoch() const { return epoch_.load(std::memory_order_acquire); }
    // Put keeps the row unless a change was heard since `epoch`.
    void Put(const sqlc::TvShow& show, std::uint64_t epoch);

    // Forget drops the id's record; it gives the show id it held, if any.
    std::optional<std::int32_t> Forget(std::string_view ttImdb);
    // ForgetAll drops every record.
    void ForgetAll();

    bool Trusted() const { return trusted_.load(std::memory_order_acquire); }
    void SetTrusted(bool trusted) { trusted_.store(trusted, std::memory_order_release); }

    std::size_t Size() const;
    std::size_t Capacity() const { return capacity_; }

private:
    struct Shard {
        mutable std::mutex mu;
        std::list<sqlc::TvShow> lru;  // most recent first
        std::unordered_map<std::string, std::list<sqlc::TvShow>::iterator> index;
    };
    Shard& ShardOf(std::string_view ttImdb);

    std::size_t capacity_;
    std::size_t perShard_;
    std::vector<Shard> shards_;
    std::atomic<std::uint64_t> epoch_{0};
    std::atomic<bool> trusted_{false};
};

}  // namespace showdial::show
