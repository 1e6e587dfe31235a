/*
 * Keeps two maps under one mutex, by title id and by row id, from a show to the WAL position its
 * reads must wait for and the time that wait ends. A write enters through Note, or reaches the
 * row-id map later through NoteId, which copies the title's entry. The lookups treat an entry as
 * absent once its end is reached, though it is erased only by the next Note.
 */
#include "internal/show/recent_writes.hpp"

#include <algorithm>

namespace showdial::show {
namespace {

template <class Map, class Key>
std::optional<std::uint64_t> Pending(Map& map, const Key& key, RecentWrites::Clock::time_point now) {
    auto it = map.find(key);
    if (it == map.end() || it->second.until <= now) return std::nullopt;
    return it->second.lsn;
}

}  // namespace

void RecentWrites::Note(std::string_view ttid, std::int32_t id, std::uint64_t lsn, Clock::time_point now) {
    std::lock_guard lock(mu_);
    Prune(now);
    const Entry entry{lsn, now + keep_};
    auto& t = byTtid_[std::string(ttid)];
    // A new title starts from lsn 0, so max takes the given position. Positions may arrive out of
    // order: 300 then 200 keeps 300, while the end is still renewed.
    t = Entry{std::max(t.lsn, lsn), entry.until};
    if (id == 0) return;  // not known yet: the lookup that finds the show notes it (ForTtid's caller)
    auto& i = byId_[id];
    i = Entry{std::max(i.lsn, lsn), entry.until};
}

void RecentWrites::NoteId(std::string_view ttid, std::int32_t id, Clock::time_point now) {
    std::lock_guard lock(mu_);
    auto t = byTtid_.find(std::string(ttid));
    if (t == byTtid_.end() || t->second.until <= now) return;
    byId_.try_emplace(id, t->second);
}

std::optional<std::uint64_t> RecentWrites::ForTtid(std::string_view ttid, Clock::time_point now) {
    std::lock_guard lock(mu_);
    return Pending(byTtid_, std::string(ttid), now);
}

std::optional<std::uint64_t> RecentWrites::ForId(std::int32_t id, Clock::time_point now) {
    std::lock_guard lock(mu_);
    return Pending(byId_, id, now);
}

// Call with mu_ held: it takes no lock itself, and the mutex is not recursive.
void RecentWrites::Prune(Clock::time_point now) {
    std::erase_if(byTtid_, [now](const auto& kv) { return kv.second.until <= now; });
    std::erase_if(byId_, [now](const auto& kv) { return kv.second.until <= now; });
}

}  // namespace showdial::show
