/*
 * Keeps drawn show pages in memory within a byte bound and hands them out as shared pointers, so a
 * page stays usable after its entry is gone. A request that draws takes Generation before reading
 * its data, passes it to For, and gives the result to Put; later requests get it from Find. Drop
 * and Clear move the generation under the shard's lock, which is how For recognises a request that
 * read too early. The byte total spans all shards, so room is made only after the caller's own
 * shard is unlocked.
 */
#include "internal/handlers/kept_pages.hpp"

#include <functional>

#include "internal/show/show_channel.hpp"

namespace showdial::handlers {

std::optional<KeptPage::Drawn> KeptPage::Get() const {
    const std::lock_guard lock(mu_);
    return drawn_;
}

void KeptPage::Put(Drawn drawn) {
    const std::lock_guard lock(mu_);
    // The size is taken before the move empties `drawn`, and kept in an atomic so that Bytes can
    // read it without this lock.
    pageBytes_.store(drawn.page && drawn.page->html ? drawn.page->html->capacity() : 0, std::memory_order_relaxed);
    drawn_ = std::move(drawn);
}

std::size_t KeptPage::Bytes() const {
    return sizeof(KeptPage) + pageBytes_.load(std::memory_order_relaxed) + encoded.Bytes();
}

// At least one shard must exist, because ShardOf takes the hash modulo their number.
KeptPages::KeptPages(std::size_t capacityBytes, std::size_t shards)
    : capacity_(capacityBytes), shards_(shards == 0 ? 1 : shards) {}

KeptPages::Shard& KeptPages::ShardOf(std::string_view ttid) {
    return shards_[std::hash<std::string_view>{}(ttid) % shards_.size()];
}

const KeptPages::Shard& KeptPages::ShardOf(std::string_view ttid) const {
    return shards_[std::hash<std::string_view>{}(ttid) % shards_.size()];
}

// The generation belongs to the shard, so dropping one show also moves it for its neighbours. That
// costs them no more than a page drawn meanwhile and not kept.
std::uint64_t KeptPages::Generation(std::string_view ttid) const {
    const Shard& shard = ShardOf(ttid);
    const std::lock_guard lock(shard.mu);
    return shard.generation;
}

// The total moves by the difference alone: an entry going from 5000 to 7000 bytes adds 2000, and a
// new one starts at 0 and so adds its whole size.
void KeptPages::Recount(Entry& e) {
    const std::size_t now = sizeof(Entry) + e.ttid.capacity() + e.page->Bytes();
    if (now == e.bytes) return;
    bytes_.fetch_add(now - e.bytes, std::memory_order_relaxed);  // wraps correctly when smaller
    e.bytes = now;
}

void KeptPages::EraseIn(Shard& shard, std::list<Entry>::iterator it) {
    bytes_.fetch_sub(it->bytes, std::memory_order_relaxed);
    // The index goes first: its key is a view of the entry's own ttid, which the list erase frees.
    shard.index.erase(it->ttid);
    shard.lru.erase(it);
}

std::shared_ptr<KeptPage> KeptPages::Find(std::string_view ttid, std::int32_t showID,
                                          const sqlc::DbTimestamp& updatedAt) {
    Shard& shard = ShardOf(ttid);
    std::shared_ptr<KeptPage> page;
    {
        const std::lock_guard lock(shard.mu);
        const auto it = shard.index.find(ttid);
        if (it == shard.index.end()) return nullptr;
        Entry& e = *it->second;
        if (e.showID != showID || !(e.updatedAt == updatedAt)) return nullptr;
        // Splicing moves the node without invalidating its iterator, so the index needs no update.
        shard.lru.splice(shard.lru.begin(), shard.lru, it->second);
        // The gzip form is made by the first request that asks for it: counted here.
        Recount(e);
        page = e.page;
    }
    // MakeRoom locks every shard it visits, this one included, so it must run after the lock above
    // is released.
    if (Bytes() > capacity_) MakeRoom(page.get());
    return page;
}

std::shared_ptr<KeptPage> KeptPages::For(std::string_view ttid, std::int32_t showID, const sqlc::DbTimestamp& updatedAt,
                                         std::uint64_t generation) {
    Shard& shard = ShardOf(ttid);
    std::shared_ptr<KeptPage> page;
    {
        const std::lock_guard lock(shard.mu);
        // Dropped since the caller read its data: what it draws is its own, even beside an
        // entry kept since from newer data.
        if (shard.generation != generation) return std::make_shared<KeptPage>();
        if (const auto it = shard.index.find(ttid); it != shard.index.end()) {
            Entry& e = *it->second;
            if (e.showID == showID && e.updatedAt == updatedAt) {
                shard.lru.splice(shard.lru.begin(), shard.lru, it->second);
                Recount(e);
                return e.page;
            }
            EraseIn(shard, it->second);
        }
        page = std::make_shared<KeptPage>();
        shard.lru.push_front(Entry{std::string(ttid), showID, updatedAt, page, 0});
        // The key must view the stored entry's string, since the caller's ttid may not outlive the
        // call.
        shard.index.emplace(shard.lru.front().ttid, shard.lru.begin());
        Recount(shard.lru.front());
    }
    if (Bytes() > capacity_) MakeRoom(page.get());
    return page;
}

void KeptPages::Put(std::string_view ttid, const std::shared_ptr<KeptPage>& page, KeptPage::Drawn drawn) {
    page->Put(std::move(drawn));
    Shard& shard = ShardOf(ttid);
    {
        const std::lock_guard lock(shard.mu);
        const auto it = shard.index.find(ttid);
        if (it == shard.index.end() || it->second->page != page) return;  // not kept (dropped, or the request's own)
        Recount(*it->second);
        // A page over the bound by itself leaves at once. MakeRoom spares the page just used, so
        // it would otherwise empty the other entries and still be over.
        if (it->second->bytes > capacity_) {
            EraseIn(shard, it->second);
            return;
        }
    }
    if (Bytes() > capacity_) MakeRoom(page.get());
}

void KeptPages::MakeRoom(const KeptPage* keep) {
    // Per shard, the least recently used first; one lock at a time.
    for (Shard& shard : shards_) {
        const std::lock_guard lock(shard.mu);
        while (Bytes() > capacity_ && !shard.lru.empty()) {
            auto last = std::prev(shard.lru.end());
            // When the page to spare is the oldest, the one before it goes instead; when it is
            // alone in its shard, the search moves on to the next shard.
            if (last->page.get() == keep) {
                if (last == shard.lru.begin()) break;
                --last;
            }
            EraseIn(shard, last);
        }
        if (Bytes() <= capacity_) return;
    }
}

void KeptPages::Drop(std::string_view ttid) {
    if (ttid == show::kAllShows) return Clear();
    Shard& shard = ShardOf(ttid);
    const std::lock_guard lock(shard.mu);
    // The generation moves even when nothing is kept for the show, so a first drawing already
    // under way is not kept either.
    ++shard.generation;
    if (const auto it = shard.index.find(ttid); it != shard.index.end()) EraseIn(shard, it->second);
}

void KeptPages::Clear() {
    for (Shard& shard : shards_) {
        const std::lock_guard lock(shard.mu);
        ++shard.generation;
        while (!shard.lru.empty()) EraseIn(shard, shard.lru.begin());
    }
}

std::size_t KeptPages::Size() const {
    std::size_t n = 0;
    for (const Shard& s : shards_) {
        const std::lock_guard lock(s.mu);
        n += s.lru.size();
    }
    return n;
}

}  // namespace showdial::handlers
