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

struct Title {
    std::string title;
    std::vector<std::int32_t> seasons;  // ascending, each once; seasons that are not numbers are left out
};

struct EpisodePage {
    std::vector<Episode> episodes;  // as the API lists them
    bool hasNextPage = false;
    std::string endCursor;
};

// ReadTitle: data.title null or missing is not_found (with the API's first error message when it
// sent an errors array); an answer that is no JSON object is unavailable.
std::expected<Title, Failure> ReadTitle(const nlohmann::json& answer);

// ReadEpisodePage reads one page of a season's episodes. An episode without its own season number
// gets `season`; a missing plot is empty, a missing rating 0 with 0 votes; a date is kept only
// when day, month and year are all known and valid, and its year whenever that is known.
std::expected<EpisodePage, Failure> ReadEpisodePage(const nlohmann::json& answer, std::int32_t season);

}  // namespace showdial::sources::graphql
