// The compare page's model apart from its chart: see compare.hpp.
#include "internal/showview/compare.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "internal/showview/compare_parts.hpp"
#include "internal/showview/figures.hpp"
#include "internal/showview/rating_scale.hpp"
#include "internal/showview/view.hpp"

namespace showdial::showview {
namespace {

// Turns the shows of a compare into two JSON forms: the map the page draws and the API's answer.
// Both take their numbers from FiguresOf, so page and API agree; the page then writes them as text
// with a dash for what is absent, while the API keeps raw numbers and nulls. A show's index in the
// entries ties its parts on the page together: colour class, mark shape, headline column, season
// cell and chart series. A show that could not be read therefore still takes up its index, with a
// null show pointer.
constexpr std::string_view kDash = "—";

// A release date counts only when it is present and finite; otherwise the year-only field decides,
// which may be empty too. Flooring to days matters before 1970: six hours before the epoch must
// give 31 December 1969, where truncation towards zero would give 1970.
std::optional<std::int32_t> YearOf(const sqlc::Episode& e) {
    if (e.Released.Valid && e.Released.Infinity == platform::pg::kFinite) {
        const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(e.Released.Time)};
        return static_cast<std::int32_t>(static_cast<int>(day.year()));
    }
    return e.AirYear;
}

// Only an absent value gives the dash; a present 0 would be written as a number.
std::string Rating(const std::optional<double>& r) { return r ? FormatFixed(*r, 1) : std::string(kDash); }

std::string ByWord(CompareBy by) { return by == CompareBy::Season ? "season" : "position"; }

std::string PageURL(std::string_view ttid) {
    std::string out = "/tvshow?ttid=";
    for (const char ch : ttid) {
        // Ids are checked before they get here; anything else is dropped rather than let through.
        if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) out.push_back(ch);
    }
    return out;
}

std::string SeasonText(const std::optional<sqlc::SeasonRating>& s) {
    if (!s) return std::string(kDash);
    return "S" + std::to_string(s->Season) + " (" + FormatFixed(s->AvgRating, 1) + ")";
}

}  // namespace

namespace detail {

// The result points into the caller's episodes, so it is valid only while they stay in place.
// Episodes with the same season and number keep their input order, as the sort is stable.
std::vector<const sqlc::Episode*> AirOrder(std::span<const sqlc::Episode> episodes) {
    std::vector<const sqlc::Episode*> out;
    out.reserve(episodes.size());
    for (const auto& e : episodes) out.push_back(&e);
    std::stable_sort(out.begin(), out.end(), [](const sqlc::Episode* a, const sqlc::Episode* b) {
        const bool aNone = a->Season <= 0, bNone = b->Season <= 0;
        // Reached when exactly one of the two lacks a season. With a in season 0 and b in season
        // 3, bNone is false, so a does not go first; by plain number, 0 would sort ahead of season
        // 1.
        if (aNone != bNone) return bNone;
        if (a->Season != b->Season) return a->Season < b->Season;
        return a->Episode < b->Episode;
    });
    return out;
}

}  // namespace detail

std::string YearsText(const std::optional<std::int32_t>& start, const std::optional<std::int32_t>& end,
                      bool running) {
    // Tested before the end year, because a running show has none and the next line would return
    // an empty text for it.
    if (start && running) return std::to_string(*start) + "–";
    if (!start || !end) return {};
    if (*start == *end) return std::to_string(*start);
    return std::to_string(*start) + "–" + std::to_string(*end);
}

// Years are gathered from the episodes first and then replaced by the show's own, if it has a
// start year. An entry without a show passes through as well and keeps whatever its spans yield.
CompareFigures FiguresOf(const CompareEntry& entry) {
    CompareFigures f;
    f.episodes = static_cast<std::int64_t>(entry.episodes.size());
    f.votes = TotalVoteCount(entry.episodes);
    std::set<std::int32_t> seasons;
    for (const auto& e : entry.episodes) {
        // Episodes without a numbered season count towards the episodes and votes, but not towards
        // the seasons.
        if (e.Season > 0) seasons.insert(e.Season);
        if (auto y = YearOf(e)) {
            if (!f.startYear || *y < *f.startYear) f.startYear = *y;
            if (!f.endYear || *y > *f.endYear) f.endYear = *y;
        }
    }
    f.seasons = static_cast<std::int64_t>(seasons.size());
    // Both years are replaced together, even by an empty end year. With episodes from 2010 to 2015
    // and an own start of 2009 without an end, the result is 2009, no end and running; keeping
    // 2015 would mix two sources.
    if (entry.show && entry.show->StartYear) {
        f.startYear = entry.show->StartYear;
        f.endYear = entry.show->EndYear;
        f.running = !entry.show->EndYear;
    }
    // A series rating of 0 counts as none, and the votes are then left out too.
    if (entry.show && entry.show->SeriesRating && *entry.show->SeriesRating > 0) {
        f.seriesRating = *entry.show->SeriesRating;
        f.seriesVotes = entry.show->SeriesVotes;
    }
    for (const auto& s : entry.seasons) {
        if (s.Season <= 0) continue;
        // The strict comparisons keep the earlier season on a tie. Averages 6.0, 6.5 and 5.26 give
        // season 2 as best and season 3 as worst; a single season is both.
        if (!f.best || s.AvgRating > f.best->AvgRating) f.best = s;
        if (!f.worst || s.AvgRating < f.worst->AvgRating) f.worst = s;
    }
    return f;
}

std::string CompareURL(std::span<const std::string> ttids, CompareBy by) {
    std::string out = "/compare";
    char sep = '?';
    for (const auto& t : ttids) {
        out += sep;
        // Reuses the id filter of PageURL and cuts its prefix off again, so the literal here must
        // stay the same as the one there.
        out += "ttid=" + PageURL(t).substr(std::string_view("/tvshow?ttid=").size());
        sep = '&';
    }
    // Position mode adds no parameter. The separator is still '?' when there are no ids, which
    // gives "/compare?by=season".
    if (by == CompareBy::Season) out += std::string(1, sep) + "by=season";
    return out;
}

nlohmann::json BuildCompareView(std::span<const CompareEntry> entries, CompareBy by) {
    nlohmann::json view;
    view["by"] = ByWord(by);
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.ttid);
    view["url_position"] = CompareURL(ids, CompareBy::Position);
    view["url_season"] = CompareURL(ids, CompareBy::Season);
    view["ttids"] = ids;
    view["can_add"] = entries.size() < kCompareMax;

    std::vector<CompareFigures> figures;
    nlohmann::json& shows = view["shows"] = nlohmann::json::array();
    std::int32_t maxSeason = 0;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CompareEntry& e = entries[i];
        figures.push_back(FiguresOf(e));
        const std::string name = e.show ? e.show->Name : e.ttid;
        names.push_back(name);
        // The shape names must keep the order of the cases in the chart's Mark, which also takes
        // the index modulo 4; otherwise the name would differ from the mark drawn.
        nlohmann::json s{{"ttid", e.ttid}, {"name", name}, {"cls", "s" + std::to_string(i)},
                         {"shape", std::vector<std::string>{"circle", "square", "triangle", "diamond"}[i % 4]},
                         {"key", detail::KeyMark(i)}, {"url", PageURL(e.ttid)}, {"ok", e.show != nullptr}, {"reason", e.reason}};
        // Removing keeps at least two shows: below that there is nothing to compare.
        if (entries.size() > kCompareMin) {
            // The link keeps the order of the other shows and the current mode.
            std::vector<std::string> rest;
            for (std::size_t j = 0; j < entries.size(); ++j) {
                if (j != i) rest.push_back(entries[j].ttid);
            }
            s["remove_url"] = CompareURL(rest, by);
        }
        shows.push_back(std::move(s));
        for (const auto& r : e.seasons) maxSeason = std::max(maxSeason, r.Season);
    }

    // The headline figures: one row per figure, one column per show.
    auto row = [&](std::string label, auto cell) {
        nlohmann::json r{{"label", std::move(label)}, {"cells", nlohmann::json::array()}};
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // The cell callbacks run only for shows that were read, so they need not test the show
            // pointer.
            r["cells"].push_back(entries[i].show ? cell(entries[i], figures[i]) : std::string(kDash));
        }
        return r;
    };
    nlohmann::json& headline = view["headline"] = nlohmann::json::array();
    headline.push_back(row("Years", [](const CompareEntry&, const CompareFigures& f) {
        const std::string y = YearsText(f.startYear, f.endYear, f.running);
        return y.empty() ? std::string(kDash) : y;
    }));
    headline.push_back(row("Episodes", [](const CompareEntry&, const CompareFigures& f) { return FormatCount(f.episodes); }));
    headline.push_back(row("Seasons", [](const CompareEntry&, const CompareFigures& f) { return FormatCount(f.seasons); }));
    headline.push_back(row("Average", [](const CompareEntry& e, const CompareFigures&) { return Rating(e.avg); }));
    headline.push_back(row("Median", [](const CompareEntry& e, const CompareFigures&) { return Rating(e.median); }));
    headline.push_back(row("Votes", [](const CompareEntry&, const CompareFigures& f) { return FormatCount(f.votes); }));
    headline.push_back(row("Series rating", [](const CompareEntry&, const CompareFigures& f) {
        if (!f.seriesRating) return std::string(kDash);
        std::string text = FormatFixed(*f.seriesRating, 1);
        if (f.seriesVotes) text += " (" + FormatCount(*f.seriesVotes) + (*f.seriesVotes == 1 ? " vote)" : " votes)");
        return text;
    }));
    headline.push_back(row("Best season", [](const CompareEntry&, const CompareFigures& f) { return SeasonText(f.best); }));
    headline.push_back(row("Worst season", [](const CompareEntry&, const CompareFigures& f) { return SeasonText(f.worst); }));

    // Season averages side by side: season 1 with season 1. The best and worst of each show are
    // marked (a class and a word, so it does not rest on colour alone).
    nlohmann::json& seasons = view["seasons"] = nlohmann::json::array();
    // Every number up to the highest gets a row, so if the shows have only seasons 1, 2 and 5,
    // rows 3 and 4 hold nothing but dashes.
    for (std::int32_t n = 1; n <= maxSeason; ++n) {
        nlohmann::json r{{"label", "Season " + std::to_string(n)}, {"cells", nlohmann::json::array()}};
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // These defaults remain when the show has no average for season n; the colour class
            // "c" is then absent from the cell.
            nlohmann::json cell{{"text", std::string(kDash)}, {"mark", ""}};
            for (const auto& s : entries[i].seasons) {
                if (s.Season != n) continue;
                cell["text"] = FormatFixed(s.AvgRating, 1);
                cell["c"] = ColorClass(s.AvgRating);
                // Compares season numbers, not averages, so of two tied seasons only the one
                // FiguresOf chose is marked. Best is tested first: a show with a single season
                // gets "best", not "worst".
                if (figures[i].best && figures[i].best->Season == n) cell["mark"] = "best";
                else if (figures[i].worst && figures[i].worst->Season == n) cell["mark"] = "worst";
            }
            r["cells"].push_back(std::move(cell));
        }
        seasons.push_back(std::move(r));
    }
    view["has_seasons"] = maxSeason > 0;
    // The chart does not depend on the mode, since it carries the data of both.
    view["chart"] = detail::BuildCompareChart(entries);

    std::string title;
    // The first name is tested before the last, so a lone show gets no " and ". Three names read
    // "Alpha, tt0000009 and Beta".
    for (std::size_t i = 0; i < names.size(); ++i) title += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    view["title"] = title;
    return view;
}

nlohmann::json CompareJson(std::span<const CompareEntry> entries, CompareBy by) {
    nlohmann::json out{{"by", ByWord(by)}, {"shows", nlohmann::json::array()}};
    auto seasonJson = [](const std::optional<sqlc::SeasonRating>& s) -> nlohmann::json {
        if (!s) return nullptr;
        return {{"season", s->Season}, {"avg_rating", s->AvgRating}, {"median_rating", s->MedianRating}};
    };
    // Keeps an absent figure in the answer as an explicit null, so a show that was read has the
    // same keys whatever is known of it.
    auto optional = [](const auto& v) -> nlohmann::json {
        if (!v) return nullptr;
        return *v;
    };
    for (const CompareEntry& e : entries) {
        nlohmann::json s{{"ttid", e.ttid}, {"url", PageURL(e.ttid)}};
        // A failed show ends here with four keys: ttid, url, status and reason. No figures are
        // sent, so zeros cannot be mistaken for real counts.
        if (!e.show) {
            s["status"] = e.failure;
            s["reason"] = e.reason;
            out["shows"].push_back(std::move(s));
            continue;
        }
        const CompareFigures f = FiguresOf(e);
        s["status"] = "ok";
        s["name"] = e.show->Name;
        s["start_year"] = optional(f.startYear);
        s["end_year"] = optional(f.endYear);
        s["running"] = f.running;
        s["series_rating"] = optional(f.seriesRating);
        s["series_votes"] = optional(f.seriesVotes);
        s["episodes"] = f.episodes;
        s["seasons"] = f.seasons;
        s["avg_rating"] = optional(e.avg);
        s["median_rating"] = optional(e.median);
        s["total_votes"] = f.votes;
        nlohmann::json& ratings = s["season_ratings"] = nlohmann::json::array();
        // Seasons are listed unfiltered, whereas best and worst pass over numbers of 0 or less.
        for (const auto& r : e.seasons) ratings.push_back(seasonJson(r));
        s["best_season"] = seasonJson(f.best);
        s["worst_season"] = seasonJson(f.worst);
        out["shows"].push_back(std::move(s));
    }
    return out;
}

}  // namespace showdial::showview
