// The suggestion cache: see suggest_cache.hpp.
#include "internal/search/suggest_cache.hpp"

namespace showdial::search {

// The caller must hold mu_. Several keys can share one expiry instant, so the range is scanned for
// the row with this key. The index row goes first because finding it needs the map entry's key and
// expiry.
void SuggestCache::EraseLocked(std::unordered_map<std::string, Entry>::iterator it) {
    auto [first, last] = byExpiry_.equal_range(it->second.expires);
    for (auto e = first; e != last; ++e) {
        if (e->second == it->first) {
            byExpiry_.erase(e);
            break;
        }
    }
    entries_.erase(it);
}

std::optional<std::vector<Series>> SuggestCache::Get(const std::string& key, Clock::time_point now) {
    const std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    // The expiry instant itself already counts as expired.
    if (it->second.expires <= now) {
        EraseLocked(it);
        return std::nullopt;
    }
    return it->second.value;
}

void SuggestCache::Put(const std::string& key, std::vector<Series> value, Clock::time_point now) {
    if (maxEntries_ == 0) return;
    const std::lock_guard lock(mu_);
    // Dropping the old entry before the bound is checked means that replacing a key in a full
    // cache evicts no other.
    if (auto it = entries_.find(key); it != entries_.end()) EraseLocked(it);
    while (entries_.size() >= maxEntries_ && !byExpiry_.empty()) {
        auto oldest = entries_.find(byExpiry_.begin()->second);
        // An index row without an entry is dropped, so the loop still advances.
        if (oldest == entries_.end()) {
            byExpiry_.erase(byExpiry_.begin());
            continue;
        }
        EraseLocked(oldest);
    }
    const Clock::time_point expires = now + ttl_;
    entries_.emplace(key, Entry{std::move(value), expires});
    byExpiry_.emplace(expires, key);
}

std::size_t SuggestCache::Size() const {
    const std::lock_guard lock(mu_);
    return entries_.size();
}

}  // namespace showdial::search
