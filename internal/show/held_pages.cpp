#include "internal/show/held_pages.hpp"

namespace showdial::show {

std::shared_ptr<const PageData> HeldPages::Find(std::int32_t showID, const sqlc::DbTimestamp& updatedAt) const {
    const std::lock_guard lock(mu_);
    const auto it = entries_.find(showID);
    if (it == entries_.end() || !(it->second.updatedAt == updatedAt)) return nullptr;
    return it->second.data.lock();
}

void HeldPages::Put(std::int32_t showID, const sqlc::DbTimestamp& updatedAt,
                    const std::shared_ptr<const PageData>& data) {
    const std::lock_guard lock(mu_);
    // The entries are as many as the shows whose data is alive and those let go since the last
    // Put: few, as the page data budget bounds what is alive.
    std::erase_if(entries_, [](const auto& kv) { return kv.second.data.expired(); });
    entries_[showID] = Entry{updatedAt, data};
}

void HeldPages::Erase(std::int32_t showID) {
    const std::lock_guard lock(mu_);
    entries_.erase(showID);
}

void HeldPages::Clear() {
    const std::lock_guard lock(mu_);
    entries_.clear();
}

}  // namespace showdial::show
