// Figures of the show page that are computed from what the database returned: the total vote
// count and the per-season maps passed to the view as "season_avg_ratings" and
// "season_median_ratings".
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>

#include "internal/sqlc/models.hpp"

namespace showdial::showview {

// TotalVoteCount sums the vote counts as a 32-bit signed integer. The sum is taken in 64 bits and
// held at the 32-bit limits rather than wrapping round to a negative count.
std::int32_t TotalVoteCount(std::span<const sqlc::Episode> episodes);

struct SeasonMaps {
    nlohmann::json avg = nlohmann::json::object();     // {"1": 8.1, "2": 8.4, ...}
    nlohmann::json median = nlohmann::json::object();  // same keys
};

// SeasonFigureMaps turns the grouped season statistics into two maps keyed by the season number
// written in decimal (JSON object keys are text).
SeasonMaps SeasonFigureMaps(std::span<const sqlc::SeasonRating> seasons);

}  // namespace showdial::showview
