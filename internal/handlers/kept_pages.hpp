// The show pages the handlers keep: per show, the page last drawn with one template set (when the
// page does not depend on the request's own part, the show record whose popularity moves) and the
// page's last encoded form (ETag, gzip). An entry belongs to one show at one `updated_at`; the
// template set's version is checked on every use, so a change of the templates draws anew.
//
// The store is the handlers' own, apart from the page data the pages are drawn from: a show whose
// data is too large for the page cache keeps its page (1.5 MB for 10,000 episodes, beside tens of
// MB of data), so it is answered from memory like any other. Bounded by bytes (the pages, their
// gzip forms and the entries' bookkeeping), least recently used out first. The page logic drops an
// entry when the show channel drops the show (Drop, or everything on kAllShows); a request that
// read its data before such a drop never keeps what it drew (the shard's generation, taken
// before the read, moved).
//
// Entries are spread over shards by title id, each with its own lock held only to find or splice
// an entry; the byte count is one atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/handlers/render.hpp"
#include "internal/sqlc/models.hpp"

namespace showdial::handlers {

// What the kept pages may hold by default (KEPT_PAGE_BYTES).
inline constexpr std::size_t kKeptPageBytes = 64u << 20;

// KeptPage is one show's entry.
class KeptPage {
public:
    struct Drawn {
        std::shared_ptr<const void> version;  // the view engine's template set
        std::optional<KeptBytes> page;        // none: the page depends on the request
    };
    std::optional<Drawn> Get() const;
    void Put(Drawn drawn);
    // Bytes is what the entry holds now: its page, its encoded form and itself.
    std::size_t Bytes() const;

    LastForm encoded;  // the page's last encoded form, shared by every request that sends it

private:
    mutable std::mutex mu_;
    std::optional<Drawn> drawn_;
    std::atomic<std::size_t> pageBytes_{0};
};

class KeptPages {
public:
    explicit KeptPages(std::size_t capacityBytes = kKeptPageBytes, std::size_t shards = 16);

    // Generation is taken before the data a page is drawn from is read: For gives no kept entry
    // to a request that read before the show was dropped.
    std::uint64_t Generation(std::string_view ttid) const;

    // Find gives the show's entry at this `updated_at` (the most recent use), or null.
    std::shared_ptr<KeptPage> Find(std::string_view ttid, std::int32_t showID, const sqlc::DbTimestamp& updatedAt);

    // For gives the show's entry at this `updated_at`, made empty (replacing an older one) when
    // there is none. When the show was dropped since `generation`, the entry given is the
    // request's own, empty and never kept.
    std::shared_ptr<KeptPage> For(std::string_view ttid, std::int32_t showID, const sqlc::DbTimestamp& updatedAt,
                                  std::uint64_t generation);

    // Put stores what was drawn in `page` and counts its bytes, making room by dropping the least
    // recently used entries (the page itself leaves when it alone is over the bound).
    void Put(std::string_view ttid, const std::shared_ptr<KeptPage>& page, KeptPage::Drawn drawn);

    // Drop forgets the show's entry (every entry for kAllShows); Clear forgets every entry.
    void Drop(std::string_view ttid);
    void Clear();

    std::size_t Size() const;
    std::size_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }
    std::size_t Capacity() const { return capacity_; }

private:
    struct Entry {
        std::string ttid;
        std::int32_t showID;
        sqlc::DbTimestamp updatedAt;
        std::shared_ptr<KeptPage> page;
        std::size_t bytes;  // as last counted
    };
    struct Shard {
        mutable std::mutex mu;
        std::list<Entry> lru;  // most recent first
        std::unordered_map<std::string_view, std::list<Entry>::iterator> index;  // keys live in the entries
        std::uint64_t generation = 0;
    };
    Shard& ShardOf(std::string_view ttid);
    const Shard& ShardOf(std::string_view ttid) const;
    // Recount brings the entry's bytes up to date (its shard's lock held).
    void Recount(Entry& e);
    void EraseIn(Shard& shard, std::list<Entry>::iterator it);
    // MakeRoom drops least recently used entries while over the bound, never `keep` (the one
    // just used), one shard's lock at a time.
    void MakeRoom(const KeptPage* keep);

    std::size_t capacity_;
    std::vector<Shard> shards_;
    std::atomic<std::size_t> bytes_{0};
};

}  // namespace showdial::handlers
