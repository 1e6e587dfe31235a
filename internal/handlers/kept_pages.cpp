#include "internal/handlers/kept_pages.hpp"

namespace showdial::handlers {

std::optional<KeptPage::Drawn> KeptPage::Get() const {
    const std::lock_guard lock(mu_);
    return drawn_;
}

void KeptPage::Put(Drawn drawn) {
    const std::lock_guard lock(mu_);
    drawn_ = std::move(drawn);
}

KeptPages::KeptPages(std::size_t shards) : shards_(shards == 0 ? 1 : shards) {}

std::shared_ptr<KeptPage> KeptPages::For(std::int32_t showID, const sqlc::DbTimestamp& updatedAt,
                                         const std::shared_ptr<const show::PageData>& data) {
    Shard& shard = shards_[static_cast<std::uint32_t>(showID) % shards_.size()];
    const std::lock_guard lock(shard.mu);
    if (auto it = shard.entries.find(showID); it != shard.entries.end()) {
        const Entry& e = it->second;
        if (e.updatedAt == updatedAt && !e.data.owner_before(data) && !data.owner_before(e.data) && !e.data.expired())
            return e.page;
    }
    // A new entry: the moment to drop those whose data the page logic no longer holds.
    std::erase_if(shard.entries, [](const auto& kv) { return kv.second.data.expired(); });
    auto page = std::make_shared<KeptPage>();
    shard.entries[showID] = Entry{updatedAt, data, page};
    return page;
}

std::size_t KeptPages::Size() const {
    std::size_t n = 0;
    for (const Shard& s : shards_) {
        const std::lock_guard lock(s.mu);
        n += s.entries.size();
    }
    return n;
}

}  // namespace showdial::handlers
