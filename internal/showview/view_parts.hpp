// Pieces of the show page's view model shared by its builders (view.cpp, heatmap.cpp,
// ranking.cpp, story.cpp, episode_table.cpp, season_view.cpp); not used outside this package.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "internal/showview/chart.hpp"
#include "internal/showview/view.hpp"
#include "internal/sqlc/models.hpp"

namespace showdial::showview::detail {

// One episode as the page shows it, in air order.
struct EpisodeInfo {
    const sqlc::Episode* episode = nullptr;
    std::size_t index = 0;  // place in air order; the page's row id is "e<index>"
    bool rated = false;     // IMDb has no rating 0: a stored 0 means the card carried none
    double rating = 0;
    std::string code;  // "S1.E3"
    std::string rating_text;
    std::string when;   // "2008-01-20", the air year alone when only that is known, or ""
    std::string plot;   // the plot's first sentence
    std::string label;  // accessible name: "S1 E3, Pilot, 7.4" ("…, no rating yet")
    std::string url;    // the episode's own page on IMDb, else its season's episode list
    std::string ref;    // "e<index>"
};

// Describe turns the stored episodes into the page's list in air order: numbered seasons
// ascending, then episodes without a readable season (stored as 0 or below) as one last group.
std::vector<EpisodeInfo> Describe(std::span<const sqlc::Episode> episodes, std::string_view ttid);

// A season's key in air order, and its names for people: "S4" / "S?" (heatmap), "4" / "?"
// (chart), "Season 4" / "Episodes without a season".
std::int64_t SeasonOrder(std::int32_t season);
std::string SeasonLabel(std::int32_t season);
std::string SeasonNumber(std::int32_t season);
std::string SeasonName(std::int32_t season);

// The seasons of an air-ordered list, each a run of it.
struct SeasonRun {
    std::int32_t season = 0;
    std::vector<const EpisodeInfo*> episodes;
};
std::vector<SeasonRun> Seasons(const std::vector<EpisodeInfo>& ordered);

std::vector<ChartGroup> ChartGroups(const std::vector<SeasonRun>& seasons, std::string_view ttid,
                                    const ViewOptions& options);
nlohmann::json BuildHeatmap(const std::vector<EpisodeInfo>& ordered, std::string_view ttid,
                            const ViewOptions& options);
// Best and worst episodes: at most five each, never the same episode in both.
void Rank(const std::vector<const EpisodeInfo*>& items, nlohmann::json& best, nlohmann::json& worst);
nlohmann::json EpisodeRows(const std::vector<const EpisodeInfo*>& items, EpisodeOrder order,
                           const ViewOptions& options);
// The show's story in one line, from its seasons' averages.
std::string StoryLine(const std::vector<SeasonRun>& seasons, const std::vector<EpisodeInfo>& ordered);

// The address's choices as the page's controls draw them (scale, order, threshold), each with the
// address that picks it.
nlohmann::json Controls(std::string_view ttid, const ViewOptions& options, std::optional<std::int32_t> season);

// Mean of the rated episodes among `items`; false when none is rated.
bool MeanRating(const std::vector<const EpisodeInfo*>& items, double& mean);

}  // namespace showdial::showview::detail
