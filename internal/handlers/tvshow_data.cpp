/*
 * Assembles the page's JSON map from a record taken by value, so its episode text and season maps
 * are moved out; the show and episodes are only borrowed and must outlive the call.
 */
#include "internal/handlers/tvshow_data.hpp"

#include "internal/handlers/tvshow_view.hpp"

namespace showdial::handlers {

nlohmann::json BuildTvShowData(TvShowPageData page) {
    nlohmann::json data = nlohmann::json::object();
    // `show` is null by default and must be set.
    data["Title"] = page.show->Name;
    data["tvshow"] = *page.show;
    data["episodes"] = std::move(page.episodesJson);
    data["avg_rating_show"] = page.avgRating;
    data["median_rating_show"] = page.medianRating;
    data["season_avg_ratings"] = std::move(page.seasons.avg);
    data["season_median_ratings"] = std::move(page.seasons.median);
    data["total_vote_count"] = page.totalVotes;
    data["view"] = BuildTvShowView(
        ShowSummary{page.ttid, page.show->Name, page.avgRating, page.medianRating, page.totalVotes}, page.episodes);
    return data;
}

}  // namespace showdial::handlers
