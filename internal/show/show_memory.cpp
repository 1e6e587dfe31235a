/*
 * Spreads show rows over shards by a hash of the title id, each with its own lock, recency list
 * and index into that list. A reader takes the epoch, asks the database, then calls Put with that
 * epoch. Forget and ForgetAll move the epoch before they lock a shard, and Put compares it under
 * the lock. The epoch is shared by all shards, so a change to one show also turns away rows of
 * other shows being read at that moment.
 */
#include "internal/show/show_memory.hpp"

#include <algorithm>
#include <functional>

namespace showdial::show {

ShowMemory::ShowMemory(std::size_t capacity, std::size_t shards)
    : capacity_(capacity), shards_(shards == 0 ? 1 : shards) {
    // Capacity 32 over 4 shards gives 8 each. A small capacity is rounded up to one per shard, so
    // 10 over 16 shards can hold 16; zero keeps nothing.
    perShard_ = capacity_ == 0 ? 0 : std::max<std::size_t>(1, capacity_ / shards_.size());
}

ShowMemory::Shard& ShowMemory::ShardOf(std::string_view ttImdb) {
    return shards_[std::hash<std::string_view>{}(ttImdb) % shards_.size()];
}

std::optional<sqlc::TvShow> ShowMemory::Find(std::string_view ttImdb) {
    Shard& shard = ShardOf(ttImdb);
    std::lock_guard lock(shard.mu);
    const auto it = shard.index.find(std::string(ttImdb));
    if (it == shard.index.end()) return std::nullopt;
    // Splicing moves the node without invalidating its iterator, so the index entry stays right.
    shard.lru.splice(shard.lru.begin(), shard.lru, it->second);
    return *it->second;
}

void ShowMemory::Put(const sqlc::TvShow& show, std::uint64_t epoch) {
    if (perShard_ == 0) return;
    Shard& shard = ShardOf(show.TtImdb);
    std::lock_guard lock(shard.mu);
    // Checked under the shard's lock: a Forget takes the same lock after moving the epoch, so a
    // row read before the change either is refused here or is dropped by that Forget.
    if (epoch_.load(std::memory_order_acquire) != epoch) return;
    if (const auto it = shard.index.find(show.TtImdb); it != shard.index.end()) {
        *it->second = show;
        shard.lru.splice(shard.lru.begin(), shard.lru, it->second);
        return;
    }
    shard.lru.push_front(show);
    shard.index[show.TtImdb] = shard.lru.begin();
    while (shard.lru.size() > perShard_) {
        // The index entry goes first, because its key is read from the node about to be popped.
        shard.index.erase(shard.lru.back().TtImdb);
        shard.lru.pop_back();
    }
}

std::optional<std::int32_t> ShowMemory::Forget(std::string_view ttImdb) {
    epoch_.fetch_add(1, std::memory_order_acq_rel);
    Shard& shard = ShardOf(ttImdb);
    std::lock_guard lock(shard.mu);
    const auto it = shard.index.find(std::string(ttImdb));
    if (it == shard.index.end()) return std::nullopt;
    const std::int32_t id = it->second->ID;
    shard.lru.erase(it->second);
    shard.index.erase(it);
    return id;
}

void ShowMemory::ForgetAll() {
    epoch_.fetch_add(1, std::memory_order_acq_rel);
    for (Shard& shard : shards_) {
        std::lock_guard lock(shard.mu);
        shard.index.clear();
        shard.lru.clear();
    }
}

std::size_t ShowMemory::Size() const {
    std::size_t n = 0;
    for (const Shard& shard : shards_) {
        std::lock_guard lock(shard.mu);
        n += shard.lru.size();
    }
    return n;
}

}  // namespace showdial::show
