// The suggestion endpoint's answers kept in memory for a while (an hour by default), keyed by the
// lower-cased query, so typing and retyping a name asks the remote once. Bounded by entry count:
// when full, the entry that expires first goes. Failures are not kept. Safe for many threads;
// the lock is never held across the fetch.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/search/series.hpp"

namespace showdial::search {

class SuggestCache {
public:
    using Clock = std::chrono::steady_clock;

    SuggestCache(std::chrono::steady_clock::duration ttl, std::size_t maxEntries)
        : ttl_(ttl), maxEntries_(maxEntries) {}

    std::optional<std::vector<Series>> Get(const std::string& key, Clock::time_point now = Clock::now());
    void Put(const std::string& key, std::vector<Series> value, Clock::time_point now = Clock::now());
    std::size_t Size() const;

private:
    struct Entry {
        std::vector<Series> value;
        Clock::time_point expires;
    };
    void EraseLocked(std::unordered_map<std::string, Entry>::iterator it);

    const Clock::duration ttl_;
    const std::size_t maxEntries_;
    mutable std::mutex mu_;
    std::unordered_map<std::string, Entry> entries_;
    std::multimap<Clock::time_point, std::string> byExpiry_;
};

}  // namespace showdial::search
