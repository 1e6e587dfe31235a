/*
 * Turns a scraped episode into insert parameters, narrowing its 64-bit numbers without a range
 * check, so 2^32 + 5 becomes 5, and copying the strings so that the record stays usable.
 */
#include "internal/scraper/episode.hpp"

namespace showdial::scraper {

sqlc::CreateEpisodesParams Episode::ToEpisodeParams(std::int32_t tvShowID) const {
    sqlc::CreateEpisodesParams params;
    params.TvShowID = tvShowID;
    params.Season = static_cast<std::int32_t>(Season);  // modular since C++20: the low 32 bits
    params.Episode = static_cast<std::int32_t>(Episode);
    params.Released.Time = std::chrono::time_point_cast<platform::pg::TimePoint::duration>(Released);
    params.Released.Infinity = platform::pg::kFinite;
    params.Released.Valid = true;
    params.Name = Name;
    params.Plot = Plot;
    params.AvgRating = Rate;
    params.VoteCount = static_cast<std::int32_t>(VoteCount);
    return params;
}

}  // namespace showdial::scraper
