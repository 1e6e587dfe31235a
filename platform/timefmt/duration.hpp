// The duration grammar used by settings such as DURATION and the pool's time spans: an optional
// sign, then one or more groups of a decimal number directly followed by a unit (ns, us, µs, μs,
// ms, s, m, h), e.g. "1h30m", "1.5h", ".5s", "-1h"; "0" alone needs no unit.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/error/error.hpp"

namespace platform::timefmt {

// ParseDuration returns the span in whole nanoseconds (fractions truncated). It fails for an empty
// text, a number without unit, an unknown unit, any blank, and sums beyond a signed 64-bit count
// of nanoseconds.
platform::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace platform::timefmt
