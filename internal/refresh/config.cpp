// REFRESH_AFTER's reading: see config.hpp.
#include "internal/refresh/config.hpp"

#include <algorithm>

#include "platform/timefmt/duration.hpp"

namespace showdial::refresh {

// Turns the refresh age into a retry wait and reads that age from text, where zero is a valid
// result and a negative duration an error.
std::chrono::nanoseconds Config::RetryAfter(int failures) const {
    const std::chrono::nanoseconds floor = kRetryFloor;
    const std::chrono::nanoseconds ceiling = std::max(after, floor);
    std::chrono::nanoseconds wait = std::clamp(after / 7, floor, ceiling);
    // At 168h the waits run 24h, 48h, 96h, then 168h, as 192h is cut to the ceiling.
    for (int i = 1; i < failures && wait < ceiling; ++i) wait = std::min(wait * 2, ceiling);
    return wait;
}

platform::Result<std::chrono::nanoseconds> ParseRefreshAfter(std::string_view text) {
    if (text.empty()) return std::chrono::nanoseconds(kDefaultRefreshAfter);
    auto d = platform::timefmt::ParseDuration(text);
    if (!d) return std::unexpected(platform::Wrap("invalid REFRESH_AFTER: ", d.error()));
    if (d->count() < 0) return platform::Fail("invalid REFRESH_AFTER: negative duration " + std::string(text));
    return *d;
}

}  // namespace showdial::refresh
