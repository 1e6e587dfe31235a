/*
 * Turns stored episodes into the JSON model of the whole show's page and supplies the steps that
 * the season view shares. Describe makes one EpisodeInfo per episode, sorts them and numbers them;
 * Seasons then cuts that sorted list into runs, from which the chart groups and the story are
 * built. The runs hold pointers into the described list, and that list points into the caller's
 * episodes, so both must stay unmoved until the model is complete. Ratings of 0 are carried as
 * unrated throughout and are kept out of the averages.
 */
#include "internal/showview/view.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "internal/showview/rating_scale.hpp"
#include "internal/showview/view_parts.hpp"

namespace showdial::showview {

using detail::EpisodeInfo;

namespace {

// Above this many episodes the whole show's table leaves the plots and the links to the season
// views, so the page of a long-running daily show stays light and quick to load.
constexpr std::size_t kPlotsUpTo = 1000;

// Returns an empty string for a null, infinite or placeholder date, which lets DescribeOne fall
// back to the bare year.
std::string DisplayDate(const platform::pg::DbDate& date) {
    if (!date.Valid || date.Infinity != 0) return "";
    // Flooring rounds toward the past, so a time before 1970, which is a negative count, still
    // lands on its own day instead of the next one.
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(date.Time)};
    // The crawl stores an unreadable air date as 0001-01-01.
    if (static_cast<int>(ymd.year()) <= 1) return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

std::string DisplayTimestampDate(const platform::pg::DbTimestamp& ts) {
    return DisplayDate(platform::pg::DbDate{ts.Time, ts.Infinity, ts.Valid});
}

// The result keeps a pointer to the episode, so it must be called on the caller's element and not
// on a copy.
EpisodeInfo DescribeOne(const sqlc::Episode& e, std::string_view ttid) {
    EpisodeInfo info;
    info.episode = &e;
    // Zero, negative, NaN and infinite averages all count as unrated. Code that reads info.rating
    // has to check this flag first, since the value is then just 0.
    info.rated = std::isfinite(e.AvgRating) && e.AvgRating > 0;
    info.rating = info.rated ? static_cast<double>(e.AvgRating) : 0;
    const std::string season = detail::SeasonLabel(e.Season);
    info.code = season + ".E" + std::to_string(e.Episode);
    info.rating_text = info.rated ? FormatFixed(info.rating, 1) : "";
    info.when = DisplayDate(e.Released);
    // The year stands in when the full date is unusable; a year of 1 or less is treated as
    // unknown, as in DisplayDate.
    if (info.when.empty() && e.AirYear && *e.AirYear > 1) info.when = std::to_string(*e.AirYear);
    info.plot = FirstSentence(e.Plot);
    // An episode without its own identifier links to its season's episode list instead.
    info.url = e.TtImdb.empty() ? SeasonURL(ttid, e.Season) : EpisodeURL(e.TtImdb);
    const std::string title = e.Name.empty() ? std::string("(untitled)") : e.Name;
    info.label = season + " E" + std::to_string(e.Episode) + ", " + title + ", " +
                 (info.rated ? info.rating_text : std::string("no rating yet"));
    return info;
}

}  // namespace

namespace detail {

// Gives the air order that the rest of the model relies on: by season, then by episode number. The
// sort is stable, so two episodes with the same season and number keep the order in which the
// caller passed them.
std::vector<EpisodeInfo> Describe(std::span<const sqlc::Episode> episodes, std::string_view ttid) {
    std::vector<EpisodeInfo> ordered;
    ordered.reserve(episodes.size());
    for (const sqlc::Episode& e : episodes) ordered.push_back(DescribeOne(e, ttid));
    std::stable_sort(ordered.begin(), ordered.end(), [](const EpisodeInfo& a, const EpisodeInfo& b) {
        const auto sa = SeasonOrder(a.episode->Season), sb = SeasonOrder(b.episode->Season);
        return sa != sb ? sa < sb : a.episode->Episode < b.episode->Episode;
    });
    // Numbering has to follow the sort, so that index is the place in the sorted list. The ref,
    // "e0" for the first episode, is also the target of the chart's links.
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        ordered[i].index = i;
        ordered[i].ref = "e" + std::to_string(i);
    }
    return ordered;
}

// Sorts seasons of 0 or below behind all numbered ones. The key is one more than the largest
// 32-bit season, 2147483648, which is why it is returned as 64 bits: in 32 bits the addition would
// overflow.
std::int64_t SeasonOrder(std::int32_t season) {
    return season > 0 ? season : static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
}

std::string SeasonLabel(std::int32_t season) { return season > 0 ? "S" + std::to_string(season) : "S?"; }
std::string SeasonNumber(std::int32_t season) { return season > 0 ? std::to_string(season) : "?"; }
std::string SeasonName(std::int32_t season) {
    return season > 0 ? "Season " + std::to_string(season) : std::string("Episodes without a season");
}

// Only compares each episode with the run before it, so the input must already be sorted by
// Describe. The runs store addresses of elements of `ordered`; growing, sorting or destroying that
// vector afterwards would leave them pointing at the wrong thing.
std::vector<SeasonRun> Seasons(const std::vector<EpisodeInfo>& ordered) {
    std::vector<SeasonRun> runs;
    for (const EpisodeInfo& info : ordered) {
        if (runs.empty() || runs.back().season != info.episode->Season) runs.emplace_back().season = info.episode->Season;
        runs.back().episodes.push_back(&info);
    }
    return runs;
}

// Returns false and leaves mean untouched when nothing is rated, which also avoids dividing by
// zero. Ratings 6, 7 and 8.5 beside an unrated episode give 21.5 / 3, about 7.17.
bool MeanRating(const std::vector<const EpisodeInfo*>& items, double& mean) {
    double sum = 0;
    int count = 0;
    for (const EpisodeInfo* info : items) {
        if (info != nullptr && info->rated) {
            sum += info->rating;
            ++count;
        }
    }
    if (count == 0) return false;
    mean = sum / count;
    return true;
}

// Makes one group per run and one point per episode, unrated ones included with their flag off, in
// the order of the runs. The group's address carries the visitor's options along to the season's
// view.
std::vector<ChartGroup> ChartGroups(const std::vector<SeasonRun>& seasons, std::string_view ttid,
                                    const ViewOptions& options) {
    std::vector<ChartGroup> groups;
    groups.reserve(seasons.size());
    for (const SeasonRun& run : seasons) {
        ChartGroup& group = groups.emplace_back();
        group.label = SeasonNumber(run.season);
        group.name = SeasonName(run.season);
        group.url = PageAddress(ttid, options, run.season);
        group.points.reserve(run.episodes.size());
        for (const EpisodeInfo* info : run.episodes) {
            // The mark points at the episode's row, where its details and its own address are
            // written once; the page's script sends a click on to the episode's page.
            group.points.push_back(ChartPoint{info->rated, info->rating, "#" + info->ref,
                                              info->code + " · " + (info->rated ? info->rating_text : "no rating yet"),
                                              info->ref});
        }
    }
    return groups;
}

// The address's choices as the page's controls draw them: the two scales, the three orders and
// the thresholds, each with the address that picks it and whether it is the current one.
nlohmann::json Controls(std::string_view ttid, const ViewOptions& options, std::optional<std::int32_t> season) {
    nlohmann::json c = nlohmann::json::object();
    // Each address is built from a copy with one choice changed, so following it keeps the
    // visitor's other choices and the season. For example, the rating order's address keeps a full
    // scale that is already on.
    auto with = [&](auto change) {
        ViewOptions o = options;
        change(o);
        return PageAddress(ttid, o, season);
    };
    c["self"] = PageAddress(ttid, options, season);
    c["full_scale"] = options.full_scale;
    c["scale_show_url"] = with([](ViewOptions& o) { o.full_scale = false; });
    c["scale_full_url"] = with([](ViewOptions& o) { o.full_scale = true; });
    c["scale_other_url"] = options.full_scale ? c["scale_show_url"] : c["scale_full_url"];
    const std::pair<EpisodeOrder, const char*> orders[] = {
        {EpisodeOrder::Air, "air"}, {EpisodeOrder::Rating, "rating"}, {EpisodeOrder::Votes, "votes"}};
    for (const auto& [order, name] : orders) {
        c[std::string("sort_") + name + "_url"] = with([order](ViewOptions& o) { o.order = order; }) + "#all";
        // Sets the order key for the matching entry only; the sort value below reads it back, so
        // this loop has to run first.
        if (options.order == order) c["order"] = name;
    }
    c["good"] = options.good ? FormatFixed(*options.good, 1) : std::string();
    nlohmann::json& choices = c["good_choices"] = nlohmann::json::array();
    for (const double v : {7.0, 7.5, 8.0, 8.5, 9.0}) {
        // An exact comparison suffices because these steps are multiples of a half, which a double
        // holds exactly. A threshold between them, such as 8.3, selects none, though it still
        // appears under good.
        choices.push_back({{"v", FormatFixed(v, 1)}, {"selected", options.good && *options.good == v}});
    }
    // The default choice is written as an empty string, here and for sort.
    c["scale"] = options.full_scale ? "full" : "";
    c["sort"] = options.order == EpisodeOrder::Air ? "" : c["order"].get<std::string>();
    return c;
}

}  // namespace detail

namespace {

nlohmann::json Legend(bool unrated) {
    nlohmann::json legend = nlohmann::json::object();
    nlohmann::json& steps = legend["steps"] = nlohmann::json::array();
    // The first step stands for everything at 5 and below, since ColorClass gives lower ratings
    // the ramp's lowest class; hence its label "≤5". Whole numbers drop the decimal, so 6 and 6.5
    // read "6" and "6.5".
    for (const double r : {5.0, 6.0, 6.5, 7.0, 7.5, 8.0, 8.5, 9.0, 9.5}) {
        nlohmann::json& entry = steps.emplace_back(nlohmann::json::object());
        entry["label"] = (r == 5.0 ? "≤" : "") + FormatFixed(r, r == std::floor(r) ? 0 : 1);
        entry["c"] = ColorClass(r);
    }
    legend["unrated"] = unrated;
    return legend;
}

}  // namespace

// The average, median and vote total are taken from the summary and not recomputed, whereas the
// counts of episodes, rated episodes and seasons come from the list itself.
nlohmann::json BuildTvShowView(const ShowSummary& show, std::span<const sqlc::Episode> episodes,
                               const ShowOrigin& origin, const ViewOptions& options) {
    const std::vector<EpisodeInfo> ordered = detail::Describe(episodes, show.ttid);
    const std::vector<detail::SeasonRun> seasons = detail::Seasons(ordered);
    std::size_t rated = 0;
    for (const EpisodeInfo& info : ordered) rated += info.rated ? 1 : 0;
    // A figure over no rated episode is no figure, whatever the caller passed. (Plain values
    // rather than optionals here: g++ 12 warns falsely about reading an engaged optional.)
    const bool has_avg = rated > 0 && show.avg_rating.has_value();
    const bool has_median = rated > 0 && show.median_rating.has_value();
    const double avg_value = has_avg ? show.avg_rating.value_or(0) : 0;
    const double median_value = has_median ? show.median_rating.value_or(0) : 0;

    nlohmann::json view = nlohmann::json::object();
    const std::string name = show.name.empty() ? std::string(show.ttid) : std::string(show.name);
    view["show_url"] = ShowURL(show.ttid);
    view["name"] = name;
    view["ttid"] = show.ttid;
    view["facts"] = FactsLine(show.facts);
    view["story"] = detail::StoryLine(seasons, ordered);
    // This reference stays valid while more keys are added to the view, because the default JSON
    // object is a std::map, whose elements do not move.
    nlohmann::json& stats = view["stats"];
    stats["has_avg"] = has_avg;
    stats["has_median"] = has_median;
    stats["avg"] = has_avg ? FormatFixed(avg_value, 2) : std::string(kNoRatingsYet);
    stats["median"] = has_median ? FormatFixed(median_value, 2) : std::string(kNoRatingsYet);
    stats["votes"] = FormatCount(show.total_votes);
    stats["episodes"] = FormatCount(static_cast<std::int64_t>(ordered.size()));
    stats["rated"] = FormatCount(static_cast<std::int64_t>(rated));
    stats["unrated"] = FormatCount(static_cast<std::int64_t>(ordered.size() - rated));
    stats["seasons"] = FormatCount(static_cast<std::int64_t>(seasons.size()));
    stats["c"] = has_avg ? ColorClass(avg_value) : std::string();
    // One line for link previews and search results: "Breaking Bad — 62 episodes, average 9.0".
    const std::string count = FormatCount(static_cast<std::int64_t>(ordered.size()));
    view["description"] = name + " — " + count + (ordered.size() == 1 ? " episode, " : " episodes, ") +
                          (has_avg ? "average " + FormatFixed(avg_value, 1) : std::string(kNoRatingsYet));
    view["as_of"] = DisplayTimestampDate(origin.updated_at);
    view["source"] = SourceLabel(origin.source);
    view["credit"] = origin.source == "datasets" ? std::string(kDatasetsCredit) : std::string();
    // The legend's unrated flag is set as soon as one episode has no rating.
    view["legend"] = Legend(rated < ordered.size());
    view["multi_season"] = seasons.size() > 1;
    view["controls"] = detail::Controls(show.ttid, options, std::nullopt);

    const auto groups = detail::ChartGroups(seasons, show.ttid, options);
    view["chart"] = BuildChart(groups, ChartOptions{options.full_scale, options.good, false});
    view["chart"]["aria"] = "Rating of every episode in air order, with each season's range, trend and average";
    view["heatmap"] = detail::BuildHeatmap(ordered, show.ttid, options);
    // Rank and EpisodeRows work on pointers, as a season run holds them, so the whole show is put
    // in the same form, in air order. EpisodeRows is given the chosen order separately.
    std::vector<const EpisodeInfo*> all;
    all.reserve(ordered.size());
    for (const EpisodeInfo& info : ordered) all.push_back(&info);
    detail::Rank(all, view["best"], view["worst"]);
    // Reads what Rank has just written, so it cannot move above that call.
    view["has_ranking"] = !view["best"].empty();
    view["rows"] = detail::EpisodeRows(all, options.order, options);
    view["with_plots"] = ordered.size() <= kPlotsUpTo;
    // A show of exactly 1000 episodes keeps its plots and links; from 1001 on both keys are
    // removed from each row, and with_plots is false to match.
    if (ordered.size() > kPlotsUpTo) {
        for (auto& row : view["rows"]) row.erase("plot"), row.erase("url");
    }
    return view;
}

}  // namespace showdial::showview
