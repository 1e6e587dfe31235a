// The view of one season: the season's chart (every episode a mark, whatever the width), its
// figures (average, median, spread, best and worst episode) over its rated episodes, every
// episode with its plot, and the ways to the seasons before and after it and back to the show.
#include <algorithm>
#include <cmath>

#include "internal/showview/rating_scale.hpp"
#include "internal/showview/view_parts.hpp"

namespace showdial::showview {

using detail::EpisodeInfo;

namespace {

// Votes are summed over every episode passed in, while the ratings list takes only the rated ones,
// so an unrated episode raises the episode count without pulling the average down.
nlohmann::json Figures(const std::vector<const EpisodeInfo*>& items) {
    std::vector<double> r;
    std::int64_t votes = 0;
    for (const EpisodeInfo* info : items) {
        votes += info->episode->VoteCount;
        if (info->rated) r.push_back(info->rating);
    }
    nlohmann::json f = nlohmann::json::object();
    f["episodes"] = FormatCount(static_cast<std::int64_t>(items.size()));
    f["votes"] = FormatCount(votes);
    f["has_ratings"] = !r.empty();
    // With no rated episode the object ends here: avg, c, median, spread, low and high are absent,
    // and has_ratings is what tells a reader so. The return also keeps the divisions and r.front()
    // below off an empty list.
    if (r.empty()) return f;
    // The median's middle places and the low and high ends below all rely on this ascending order.
    std::sort(r.begin(), r.end());
    double sum = 0;
    for (double v : r) sum += v;
    const double mean = sum / static_cast<double>(r.size());
    const std::size_t mid = r.size() / 2;
    // Ratings 6, 7 and 8.5 give r[1] = 7; an even count such as 8 and 9 averages the two middle
    // values to 8.5.
    const double median = r.size() % 2 == 1 ? r[mid] : (r[mid - 1] + r[mid]) / 2;
    double sq = 0;
    for (double v : r) sq += (v - mean) * (v - mean);
    f["avg"] = FormatFixed(mean, 2);
    f["c"] = ColorClass(mean);
    f["median"] = FormatFixed(median, 2);
    f["spread"] = FormatFixed(std::sqrt(sq / static_cast<double>(r.size())), 2);
    f["low"] = FormatFixed(r.front(), 1);
    f["high"] = FormatFixed(r.back(), 1);
    return f;
}

}  // namespace

// Each SeasonRun points into the local list of described episodes, which in turn points into the
// caller's span, so that list must stay in place until the view is built. The result itself holds
// JSON values.
std::optional<nlohmann::json> BuildSeasonView(const ShowSummary& show, std::span<const sqlc::Episode> episodes,
                                              std::int32_t season, const ViewOptions& options) {
    const std::vector<EpisodeInfo> ordered = detail::Describe(episodes, show.ttid);
    const std::vector<detail::SeasonRun> seasons = detail::Seasons(ordered);
    // Episodes without a readable season are all stored as 0 or below and shown as one group.
    auto same = [season](std::int32_t s) { return s == season || (season <= 0 && s <= 0); };
    // A request of 0 or below matches the first run whose season is 0 or below, so the code after
    // this uses run.season, the stored number, rather than the argument.
    const auto at = std::find_if(seasons.begin(), seasons.end(), [&](const auto& run) { return same(run.season); });
    if (at == seasons.end()) return std::nullopt;
    const detail::SeasonRun& run = *at;

    nlohmann::json view = nlohmann::json::object();
    const std::string name = show.name.empty() ? std::string(show.ttid) : std::string(show.name);
    view["name"] = name;
    view["ttid"] = show.ttid;
    view["season_name"] = detail::SeasonName(run.season);
    view["show_address"] = PageAddress(show.ttid, options);
    view["imdb_url"] = SeasonURL(show.ttid, run.season);
    view["figures"] = Figures(run.episodes);
    view["controls"] = detail::Controls(show.ttid, options, run.season);
    // The key is left out for the first season instead of being set to null, which also keeps at -
    // 1 inside the vector.
    if (at != seasons.begin()) {
        const auto& prev = *(at - 1);
        view["prev"] = {{"url", PageAddress(show.ttid, options, prev.season)}, {"name", detail::SeasonName(prev.season)}};
    }
    if (at + 1 != seasons.end()) {
        const auto& next = *(at + 1);
        view["next"] = {{"url", PageAddress(show.ttid, options, next.season)}, {"name", detail::SeasonName(next.season)}};
    }
    // ChartGroups takes a list of runs, so the season is wrapped in one; the copy duplicates
    // pointers, not episodes.
    const std::vector<detail::SeasonRun> one{run};
    auto groups = detail::ChartGroups(one, show.ttid, options);
    view["chart"] = BuildChart(groups, ChartOptions{options.full_scale, options.good, true});
    view["chart"]["aria"] = "Rating of each episode of " + detail::SeasonName(run.season) + ", with its trend and average";
    detail::Rank(run.episodes, view["best"], view["worst"]);
    // Rank must have filled both lists before this. An empty list gives null here, as there is no
    // element 0 to read.
    view["best_one"] = view["best"].empty() ? nlohmann::json() : view["best"][0];
    view["worst_one"] = view["worst"].empty() ? nlohmann::json() : view["worst"][0];
    view["rows"] = detail::EpisodeRows(run.episodes, options.order, options);
    view["with_plots"] = true;
    view["description"] = name + " — " + detail::SeasonName(run.season) + ", " +
                          FormatCount(static_cast<std::int64_t>(run.episodes.size())) +
                          (run.episodes.size() == 1 ? " episode" : " episodes");
    return view;
}

}  // namespace showdial::showview
