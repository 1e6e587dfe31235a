// The four field parsers of an episode card. Each turns the text of one card field into its
// value and never fails: trouble is a log line and the field's zero value.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace showdial::scraper {

// The zero point in time: 0001-01-01 00:00:00 UTC, the value of an unreadable air date.
inline constexpr std::chrono::sys_seconds kZeroTime{
    std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1}.time_since_epoch()};

struct SeasonEpisodeTitle {
    std::int64_t season = 0;
    std::int64_t episode = 0;
    std::string name;
};

// parseSeasonEpisodeTitle reads "S<season>.E<episode> ∙ <title>" (U+2219); the title ends at the
// first line feed and is trimmed. No match, or a number beyond 64 bits: 0, 0, "" and no log line.
SeasonEpisodeTitle parseSeasonEpisodeTitle(std::string_view input);

// parseReleasedDate reads exactly "Mon, Jan 2, 2006" (names in any case, one or more spaces after
// the commas and the month) as that day at midnight UTC; otherwise logs "error parsing date".
std::chrono::sys_seconds parseReleasedDate(std::string_view releasedDate);

// parseStarRating reads a plain decimal number from 0 to 10; otherwise logs a WARN and returns 0.
float parseStarRating(std::string_view starRating);

// parseVoteCount reads the first "(<digits and dots>)" or "(<...>K)" of the text; otherwise logs
// "error parsing vote count" and returns 0.
std::int64_t parseVoteCount(std::string_view voteCount);

}  // namespace showdial::scraper
