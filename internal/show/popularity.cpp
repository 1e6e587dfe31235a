#include "internal/show/popularity.hpp"

#include <functional>

namespace showdial::show {

PopularityJoiner::PopularityJoiner(ShowStore& store, std::chrono::milliseconds timeout, std::size_t shards)
    : store_(store), timeout_(timeout), shards_(shards == 0 ? 1 : shards) {}

bool PopularityJoiner::Add(std::string_view ttImdb) {
    Shard& shard = shards_[std::hash<std::string_view>{}(ttImdb) % shards_.size()];
    std::unique_lock lock(shard.mu);
    auto it = shard.shows.find(std::string(ttImdb));
    if (it == shard.shows.end()) it = shard.shows.emplace(std::string(ttImdb), std::make_shared<Show>()).first;
    const std::shared_ptr<Show> show = it->second;
    ++show->users;
    if (!show->next) show->next = std::make_shared<Batch>();
    const std::shared_ptr<Batch> mine = show->next;
    ++mine->count;

    while (!mine->done) {
        if (show->inFlight) {
            show->cv.wait(lock);
            continue;
        }
        // Nothing in flight and our batch not done: it is the one still open, and we send it.
        // Whoever arrives from now on joins a new batch, sent when this one has ended.
        show->inFlight = true;
        show->next.reset();
        const std::int32_t count = mine->count;
        lock.unlock();
        const bool ok = store_.AddPopularity(platform::pg::Context::WithTimeout(timeout_), ttImdb, count).has_value();
        lock.lock();
        mine->committed = ok;
        mine->done = true;
        show->inFlight = false;
        show->cv.notify_all();
    }
    const bool committed = mine->committed;
    if (--show->users == 0 && !show->inFlight) shard.shows.erase(std::string(ttImdb));
    return committed;
}

}  // namespace showdial::show
