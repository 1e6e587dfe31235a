// REFRESH_AFTER's reading: see config.hpp.
#include "internal/refresh/config.hpp"

#include "platform/timefmt/duration.hpp"

namespace showdial::refresh {

// Checks for empty text before parsing, so it never reaches the duration parser; both the parser's
// error and a negative count come back prefixed with the setting's name.
platform::Result<std::chrono::nanoseconds> ParseRefreshAfter(std::string_view text) {
    if (text.empty()) return std::chrono::nanoseconds(kDefaultRefreshAfter);
    auto d = platform::timefmt::ParseDuration(text);
    if (!d) return std::unexpected(platform::Wrap("invalid REFRESH_AFTER: ", d.error()));
    if (d->count() < 0) return platform::Fail("invalid REFRESH_AFTER: negative duration " + std::string(text));
    return *d;
}

}  // namespace showdial::refresh
