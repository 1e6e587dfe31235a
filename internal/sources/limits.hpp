// The values a source may hand on to be stored, the same for every source and enforced again by
// the database's CHECK constraints (migration 004): a number outside its range is unreadable,
// never wrapped or cut; a rating outside 0–10 (or not finite) is "no rating".
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace showdial::sources {

inline constexpr std::int64_t kMaxSeason = 10'000;                // season 0 holds the unnumbered episodes
inline constexpr std::int64_t kMaxEpisodeNumber = 100'000;        // episode 0 is "number unreadable"
inline constexpr std::int64_t kMaxVotes = 9'007'199'254'740'992;  // 2^53: exact in any JSON reader
inline constexpr std::int64_t kMinYear = 1;
inline constexpr std::int64_t kMaxYear = 9'999;

inline std::optional<std::int32_t> InRange(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    if (v < lo || v > hi) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

inline std::optional<std::int32_t> SeasonNumber(std::int64_t v) { return InRange(v, 0, kMaxSeason); }
inline std::optional<std::int32_t> EpisodeNumber(std::int64_t v) { return InRange(v, 0, kMaxEpisodeNumber); }
inline std::optional<std::int32_t> Year(std::int64_t v) { return InRange(v, kMinYear, kMaxYear); }

inline bool ValidRating(double v) { return std::isfinite(v) && v >= 0.0 && v <= 10.0; }
inline bool ValidVotes(std::int64_t v) { return v >= 0 && v <= kMaxVotes; }

// EpisodeVotes is a valid count as the episodes' 32-bit column holds it: a count beyond that
// (no episode comes near) is kept at the column's largest value rather than wrapped.
inline std::int32_t EpisodeVotes(std::int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(v); }

// FallbackTitle names an episode whose title could not be read: "Episode 7" ("Episode" when its
// number could not be read either).
inline std::string FallbackTitle(std::int32_t number) {
    return number > 0 ? "Episode " + std::to_string(number) : std::string("Episode");
}

}  // namespace showdial::sources
