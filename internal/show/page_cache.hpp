// The cache of stored shows' derived page data: episodes, their JSON text, the figures, the
// season maps and the view model, computed once per show and `updated_at` (a refresh or an
// import gives the show a new `updated_at` and so a new entry), shared by every request.
//
// Bounded by bytes (an estimate of what an entry holds), least recently used out first. Entries
// are spread over shards by show id, each with its own lock held only to find or splice an
// entry, so requests of different shows never contend; the byte count is one atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "internal/show/show_store.hpp"
#include "internal/sqlc/models.hpp"

namespace showdial::show {

// PageData is what a show's page is drawn from, the same for every request until the show
// changes. `data` is the view's data map without the per-request part (the show record as read
// by the request, set by the caller on its own copy). It holds no page and no HTTP encoding: the
// handlers keep those (internal/handlers/kept_pages.hpp).
struct PageData {
    std::vector<sqlc::Episode> episodes;
    Figures figures;
    nlohmann::json data;
    std::size_t bytes = 0;  // estimate of the above, set by Measure

    void Measure();

    // A request's own copy of `data`, handed back for the next request when it ends: copying the
    // map costs more than a fifth of a page, and for a very large show each fresh copy would
    // leave its heap behind in another thread's arena. At most `maxSpares` copies are kept.
    class Copy {
    public:
        explicit Copy(const PageData& page);
        ~Copy();
        Copy(const Copy&) = delete;
        Copy& operator=(const Copy&) = delete;
        nlohmann::json& operator*() { return *json_; }

    private:
        const PageData& page_;
        std::unique_ptr<nlohmann::json> json_;
    };
    std::size_t maxSpares = 8;
    // Large: the map of a very large show (over 8 MiB); the handlers draw its page on threads of
    // their own.
    bool Large() const { return maxSpares == 1; }

private:
    mutable std::mutex sparesMu_;
    mutable std::vector<std::unique_ptr<nlohmann::json>> spares_;
};

// ApproxBytes estimates the heap a JSON value holds (nodes, strings, map nodes).
std::size_t ApproxBytes(const nlohmann::json& j);

class PageCache {
public:
    explicit PageCache(std::size_t capacityBytes, std::size_t shards = 16);

    // Find gives the entry of this show at this `updated_at`, or nothing.
    std::shared_ptr<const PageData> Find(std::int32_t showID, const sqlc::DbTimestamp& updatedAt);

    // Insert keeps `data` for this show at this `updated_at` (replacing an older entry of the
    // show) unless it is larger than the whole cache; older entries leave to make room.
    void Insert(std::int32_t showID, const sqlc::DbTimestamp& updatedAt, std::shared_ptr<const PageData> data);

    // Erase drops the show's entry, whatever its `updated_at`; Clear drops every entry.
    void Erase(std::int32_t showID);
    void Clear();

    std::size_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }
    std::size_t Capacity() const { return capacity_; }

private:
    struct Entry {
        std::int32_t showID;
        sqlc::DbTimestamp updatedAt;
        std::shared_ptr<const PageData> data;
    };
    struct Shard {
        std::mutex mu;
        std::list<Entry> lru;  // most recent first
        std::unordered_map<std::int32_t, std::list<Entry>::iterator> index;
    };
    Shard& ShardOf(std::int32_t showID) { return shards_[static_cast<std::uint32_t>(showID) % shards_.size()]; }
    // EvictFrom drops the least recent entry of a shard (its lock held); false when it is empty.
    bool EvictFrom(Shard& shard);

    std::size_t capacity_;
    std::vector<Shard> shards_;
    std::atomic<std::size_t> bytes_{0};
};

}  // namespace showdial::show
