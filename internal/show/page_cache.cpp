/*
 * Estimates what a show's page data weighs, lends out reusable copies of its map, and keeps the
 * data in a sharded cache bounded by those estimates. Measure sets the weight that Insert, Erase
 * and eviction add to or take from one shared byte count, so it has to run before the data is
 * inserted and not change afterwards. Each shard pairs a list in order of use with an index into
 * it, and both change together under the shard's lock.
 */
#include "internal/show/page_cache.hpp"

namespace showdial::show {

// Recurses through arrays and objects; numbers, booleans and null cost just their own node.
std::size_t ApproxBytes(const nlohmann::json& j) {
    // A map node costs its key, the value and the tree node's pointers and colour.
    constexpr std::size_t kMapNode = 48;
    std::size_t n = sizeof(nlohmann::json);
    switch (j.type()) {
        case nlohmann::json::value_t::string: {
            const auto& s = j.get_ref<const std::string&>();
            // Up to 15 characters count as held inside the string object; beyond that the buffer
            // and its terminator are added, so a capacity of 20 adds 21.
            n += sizeof(std::string) + (s.capacity() > 15 ? s.capacity() + 1 : 0);
            break;
        }
        case nlohmann::json::value_t::array:
            n += sizeof(nlohmann::json::array_t);
            for (const auto& v : j) n += ApproxBytes(v);
            break;
        case nlohmann::json::value_t::object:
            n += sizeof(nlohmann::json::object_t);
            for (const auto& [key, v] : j.items()) {
                n += kMapNode + sizeof(std::string) + (key.size() > 15 ? key.size() + 1 : 0) + ApproxBytes(v);
            }
            break;
        default:
            break;
    }
    return n;
}

void PageData::Measure() {
    std::size_t n = sizeof(PageData) + episodes.capacity() * sizeof(sqlc::Episode);
    for (const sqlc::Episode& e : episodes) {
        for (const std::string* s : {&e.Name, &e.Plot, &e.TtImdb}) n += s->capacity() > 15 ? s->capacity() + 1 : 0;
    }
    n += figures.seasons.capacity() * sizeof(sqlc::SeasonRating);
    const std::size_t map = ApproxBytes(data);
    // Kept copies of the map count as the entry's own: a large show keeps one, others four.
    maxSpares = map > (8u << 20) ? 1 : 4;
    // A 3 MiB map keeps four spares and counts as 15 MiB; a 10 MiB map keeps one and counts as 20
    // MiB.
    bytes = n + map * (1 + maxSpares);
}

// A spare comes back as its last user left it, not copied afresh from `data`, so each request must
// set its own part again. The page is held by reference and must outlive the copy.
PageData::Copy::Copy(const PageData& page) : page_(page) {
    {
        std::lock_guard lock(page.sparesMu_);
        if (!page.spares_.empty()) {
            json_ = std::move(page.spares_.back());
            page.spares_.pop_back();
        }
    }
    // The full copy is made after the lock is released, so other requests need not wait for it.
    if (!json_) json_ = std::make_unique<nlohmann::json>(page.data);
}

PageData::Copy::~Copy() {
    std::lock_guard lock(page_.sparesMu_);
    if (page_.spares_.size() < page_.maxSpares) page_.spares_.push_back(std::move(json_));
}

PageCache::PageCache(std::size_t capacityBytes, std::size_t shards)
    : capacity_(capacityBytes), shards_(shards == 0 ? 1 : shards) {}

// An entry with another `updated_at` is a miss but stays until it is replaced, erased or evicted.
std::shared_ptr<const PageData> PageCache::Find(std::int32_t showID, const sqlc::DbTimestamp& updatedAt) {
    Shard& shard = ShardOf(showID);
    std::lock_guard lock(shard.mu);
    const auto it = shard.index.find(showID);
    if (it == shard.index.end() || !(it->second->updatedAt == updatedAt)) return nullptr;
    // splice moves the node without invalidating iterators, so the index needs no update.
    shard.lru.splice(shard.lru.begin(), shard.lru, it->second);
    return it->second->data;
}

// `last` refers into the list, so its size and id are used before pop_back destroys it.
bool PageCache::EvictFrom(Shard& shard) {
    if (shard.lru.empty()) return false;
    const Entry& last = shard.lru.back();
    bytes_.fetch_sub(last.data->bytes, std::memory_order_relaxed);
    shard.index.erase(last.showID);
    shard.lru.pop_back();
    return true;
}

void PageCache::Insert(std::int32_t showID, const sqlc::DbTimestamp& updatedAt, std::shared_ptr<const PageData> data) {
    if (!data || data->bytes > capacity_) return;
    Shard& shard = ShardOf(showID);
    {
        std::lock_guard lock(shard.mu);
        if (const auto it = shard.index.find(showID); it != shard.index.end()) {
            bytes_.fetch_sub(it->second->data->bytes, std::memory_order_relaxed);
            shard.lru.erase(it->second);
            shard.index.erase(it);
        }
        shard.lru.push_front(Entry{showID, updatedAt, data});
        shard.index[showID] = shard.lru.begin();
        bytes_.fetch_add(data->bytes, std::memory_order_relaxed);
        // Room is made from this shard's oldest entries first, never the one just added.
        while (bytes_.load(std::memory_order_relaxed) > capacity_ && shard.lru.size() > 1) EvictFrom(shard);
    }
    // Still over: take from the other shards, one lock at a time (an insert is the cold path).
    for (std::size_t i = 0; bytes_.load(std::memory_order_relaxed) > capacity_ && i < shards_.size(); ++i) {
        Shard& other = shards_[i];
        // The shard holding the new entry is passed over, and its lock is already released: no
        // insert holds two shard locks, so two of them cannot block each other.
        if (&other == &shard) continue;
        std::lock_guard lock(other.mu);
        while (bytes_.load(std::memory_order_relaxed) > capacity_ && EvictFrom(other)) {
        }
    }
}

void PageCache::Erase(std::int32_t showID) {
    Shard& shard = ShardOf(showID);
    std::lock_guard lock(shard.mu);
    const auto it = shard.index.find(showID);
    if (it == shard.index.end()) return;
    bytes_.fetch_sub(it->second->data->bytes, std::memory_order_relaxed);
    shard.lru.erase(it->second);
    shard.index.erase(it);
}

// Shards are emptied one after another, so an insert running meanwhile may leave its entry in a
// shard already passed.
void PageCache::Clear() {
    for (Shard& shard : shards_) {
        std::lock_guard lock(shard.mu);
        while (EvictFrom(shard)) {
        }
    }
}

}  // namespace showdial::show
