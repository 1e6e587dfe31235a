/*
 * Computes the show page's vote total and per-season rating maps, each in one pass over database
 * rows, with no state kept between calls.
 */
#include "internal/showview/figures.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace showdial::showview {

std::int32_t TotalVoteCount(std::span<const sqlc::Episode> episodes) {
    std::int64_t sum = 0;
    for (const sqlc::Episode& e : episodes) sum += e.VoteCount;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

SeasonMaps SeasonFigureMaps(std::span<const sqlc::SeasonRating> seasons) {
    SeasonMaps maps;
    for (const sqlc::SeasonRating& s : seasons) {
        // If a season comes twice, its last row wins in both maps.
        const std::string key = std::to_string(s.Season);
        maps.avg[key] = s.AvgRating;
        maps.median[key] = s.MedianRating;
    }
    return maps;
}

}  // namespace showdial::showview
