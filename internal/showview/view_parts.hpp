// Pieces of the show page's view model shared by its builders (view.cpp, chart.cpp,
// heatmap.cpp); not used outside this package.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/sqlc/models.hpp"

namespace showdial::showview::detail {

// One episode as the page shows it, in air order.
struct EpisodeInfo {
    const sqlc::Episode* episode = nullptr;
    bool rated = false;  // IMDb has no rating 0: a stored 0 means the card carried none
    double rating = 0;
    std::string code;  // "S1.E3"
    std::string rating_text;
    std::string when;        // "2008-01-20", the air year alone when only that is known, or ""
    std::string plot;        // the plot's first sentence
    std::string label;       // accessible name: "S1 E3, Pilot, 7.4" ("…, no rating yet")
    std::string tip;         // tooltip lines: code and title; date, rating and votes; plot sentence
    std::string url;         // the episode's own page on IMDb, else its season's episode list
    std::string season_url;  // the season's episode list on IMDb
};

// A season's key in air order: numbered seasons ascending, then episodes without a readable
// season (stored as 0 or below) as one last group.
std::int64_t SeasonOrder(std::int32_t season);
std::string SeasonLabel(std::int32_t season);

nlohmann::json BuildChart(const std::vector<EpisodeInfo>& ordered);
nlohmann::json BuildHeatmap(const std::vector<EpisodeInfo>& ordered);

// Mean of the rated episodes among `items`; false when none is rated.
bool MeanRating(const std::vector<const EpisodeInfo*>& items, double& mean);

}  // namespace showdial::showview::detail
