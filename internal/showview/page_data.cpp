/*
 * Builds the page's data map and the view models from a stored show, its episodes and the figures
 * computed for them. Whole-show and season views both start from one summary of the record; the
 * data map takes the whole-show path with default options, after dropping figures that no rated
 * episode backs.
 */
#include "internal/showview/page_data.hpp"

#include "internal/showview/view.hpp"

namespace showdial::showview {

namespace {

// A figure as the contract writes it: the number, or an empty attribute when there is none.
nlohmann::json Figure(const std::optional<double>& value) {
    // Both arms are wrapped because the conditional needs one type; a present 0.0 stays a number.
    return value ? nlohmann::json(*value) : nlohmann::json(std::string());
}

ShowSummary SummaryOf(const sqlc::TvShow& show, const ShowFigures& figures) {
    ShowFacts facts;
    facts.start_year = show.StartYear;
    facts.end_year = show.EndYear;
    facts.genres = show.Genres;
    if (show.SeriesRating) facts.rating = static_cast<double>(*show.SeriesRating);
    facts.votes = show.SeriesVotes;
    return ShowSummary{show.TtImdb, show.Name, figures.avg, figures.median, figures.totalVotes, facts};
}

}  // namespace

nlohmann::json ShowViewOf(const sqlc::TvShow& show, std::span<const sqlc::Episode> episodes,
                          const ShowFigures& figures, const ViewOptions& options) {
    return BuildTvShowView(SummaryOf(show, figures), episodes, ShowOrigin{show.UpdatedAt, show.Source}, options);
}

std::optional<nlohmann::json> SeasonViewOf(const sqlc::TvShow& show, std::span<const sqlc::Episode> episodes,
                                           std::int32_t season, const ViewOptions& options) {
    // Empty figures leave the summary with no average or median and a total of 0 votes.
    return BuildSeasonView(SummaryOf(show, {}), episodes, season, options);
}

nlohmann::json BuildTvShowData(TvShowPageData page) {
    // With no rated episode there is no figure, whatever the caller computed.
    bool rated = false;
    for (const sqlc::Episode& e : page.episodes) rated = rated || e.AvgRating > 0;
    // Has to come before the map is filled, as the attributes and the view both read these:
    // ratings {0, 0} passed with an average of 7.0 end up without one in either.
    if (!rated) page.avgRating.reset(), page.medianRating.reset();
    nlohmann::json data = nlohmann::json::object();
    data["Title"] = page.show->Name;
    data["tvshow"] = *page.show;
    data["episodes"] = std::move(page.episodesJson);
    data["avg_rating_show"] = Figure(page.avgRating);
    data["median_rating_show"] = Figure(page.medianRating);
    data["season_avg_ratings"] = std::move(page.seasons.avg);
    data["season_median_ratings"] = std::move(page.seasons.median);
    data["total_vote_count"] = page.totalVotes;
    data["view"] = ShowViewOf(*page.show, page.episodes, ShowFigures{page.avgRating, page.medianRating, page.totalVotes});
    // Read back from the stored view, so "view" must be set first; otherwise operator[] would
    // insert a null here.
    data["Description"] = data["view"]["description"];
    return data;
}

}  // namespace showdial::showview
