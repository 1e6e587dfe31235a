// When a stored show counts as stale, and how much background work refreshing may take.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/error/error.hpp"

namespace showdial::refresh {

inline constexpr std::chrono::hours kDefaultRefreshAfter{168};
// No show is tried again sooner than this after a failed refresh, whatever `after` is: a failing
// remote then sees at most one attempt per show a minute.
inline constexpr std::chrono::minutes kRetryFloor{1};

struct Config {
    // A show stored longer ago than this is refreshed; zero turns refreshing off.
    std::chrono::nanoseconds after = kDefaultRefreshAfter;
    // Refreshes running at once in this process (each on a thread and a connection of its own).
    int workers = 2;
    // Stale shows waiting for a worker; beyond this a request's show is left for a later request.
    std::size_t queueLimit = 256;
    // Shows remembered as failed (so they wait before the next try); the oldest are forgotten.
    std::size_t rememberedFailures = 4096;

    // The refresher's clock for its waits; empty is the steady clock (tests step their own).
    std::function<std::chrono::steady_clock::time_point()> clock;

    // RetryAfter is the wait before the next try after `failures` (1, 2, ...) failed refreshes in
    // a row: a seventh of `after`, at least kRetryFloor, doubled per further failure up to `after`
    // (or the floor, when `after` is shorter).
    std::chrono::nanoseconds RetryAfter(int failures) const;
};

// ParseRefreshAfter reads REFRESH_AFTER: empty is the default, "0" is off, anything else a
// duration such as "168h" or "90m". A negative or unreadable value is an error.
platform::Result<std::chrono::nanoseconds> ParseRefreshAfter(std::string_view text);

}  // namespace showdial::refresh
