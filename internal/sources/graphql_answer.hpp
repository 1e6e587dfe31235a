// The site's GraphQL API as this source speaks it: the two query texts, the request body, and
// reading the answers into a show's title, its seasons and pages of episodes. Pure functions over
// JSON values, so every answer shape can be tested without a network.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sources/source.hpp"

namespace showdial::sources::graphql {

// The title, its type and the seasons it lists, without episodes.
extern const std::string_view kTitleQuery;
// One season's episodes, a page at a time: variables id, season (a string), first, after.
extern const std::string_view kSeasonQuery;

inline constexpr int kPageSize = 250;  // the API's cap on `first`

// Body of a POST: {"query": …, "variables": {…}} as JSON text.
std::string TitleRequest(std::string_view ttid);
std::string SeasonRequest(std::string_view ttid, std::string_view season, const std::optional<std::string>& after);

// One season as the API lists it: the filter to ask for it with and the number it is stored
// under. The API's "unknown" (or blank) season holds the episodes without a season: filter
// "unknown", stored as season 0.
struct SeasonFilter {
    std::string filter;
    std::int32_t number = 0;

    bool operator==(const SeasonFilter&) const = default;
};

// The title, its seasons and the series' facts, without episodes.
struct Title {
    std::string title;
    std::vector<SeasonFilter> seasons;  // ascending number, each once; unreadable or out-of-range ones left out
    std::optional<std::int32_t> startYear;
    std::optional<std::int32_t> endYear;  // only with a start year, and not before it
    std::vector<std::string> genres;
    std::optional<float> rating;  // the series' own, when finite and within 0–10
    std::optional<std::int64_t> votes;
};

struct EpisodePage {
    std::vector<Episode> episodes;  // as the API lists them
    bool hasNextPage = false;
    std::string endCursor;
};

// ReadTitle: data.title null or missing is not_found (with the API's first error message when it
// sent an errors array); an answer that is no JSON object is unavailable. `ttid` names the show
// in the log line of a refused rating.
std::expected<Title, Failure> ReadTitle(const nlohmann::json& answer, std::string_view ttid = {});

// ReadEpisodePage reads one page of a season's episodes. An episode without its own season number
// (or with one out of range) gets `season`; an unreadable episode number is 0; a title that is no
// string is "Episode N"; a missing plot is empty; a missing rating is 0 with 0 votes, and so is
// one that is not a finite number within 0–10 (with an ERROR line naming the show, the episode and
// the value); a date is kept only when day, month and year are all known and valid, and its year
// whenever that is known.
std::expected<EpisodePage, Failure> ReadEpisodePage(const nlohmann::json& answer, std::int32_t season,
                                                    std::string_view ttid = {});

}  // namespace showdial::sources::graphql
