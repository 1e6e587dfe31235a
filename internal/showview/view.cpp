#include "internal/showview/view.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>

#include "internal/showview/rating_scale.hpp"
#include "internal/showview/view_parts.hpp"

namespace showdial::showview {

using detail::EpisodeInfo;

std::string FormatFixed(double value, int decimals) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "";
    return std::string(buf, end);
}

std::string FormatCount(std::int64_t n) {
    const bool negative = n < 0;
    // Work on the unsigned magnitude so the lowest int64 does not overflow on negation.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::string digits = std::to_string(magnitude);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

namespace {

std::string EncodePathSegment(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0xF];
        }
    }
    return out;
}

std::string DisplayDate(const platform::pg::DbDate& date) {
    if (!date.Valid || date.Infinity != 0) return "";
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

EpisodeInfo Describe(const sqlc::Episode& e, std::string_view ttid) {
    EpisodeInfo info;
    info.episode = &e;
    info.rated = std::isfinite(e.AvgRating) && e.AvgRating > 0;
    info.rating = info.rated ? static_cast<double>(e.AvgRating) : 0;
    const std::string season = detail::SeasonLabel(e.Season);
    info.code = season + ".E" + std::to_string(e.Episode);
    info.rating_text = info.rated ? FormatFixed(info.rating, 1) : "";
    info.when = DisplayDate(e.Released);
    if (info.when.empty() && e.AirYear && *e.AirYear > 1) info.when = std::to_string(*e.AirYear);
    info.plot = FirstSentence(e.Plot);
    info.season_url = SeasonURL(ttid, e.Season);
    info.url = e.TtImdb.empty() ? info.season_url : EpisodeURL(e.TtImdb);
    const std::string title = e.Name.empty() ? std::string("(untitled)") : e.Name;
    info.label = season + " E" + std::to_string(e.Episode) + ", " + title + ", " +
                 (info.rated ? info.rating_text : std::string("no rating yet"));
    info.tip = info.code + " · " + title + "\n" + (info.when.empty() ? std::string("air date unknown") : info.when) +
               " · " +
               (info.rated ? "rated " + info.rating_text + " from " + FormatCount(e.VoteCount) + " votes"
                           : std::string("no rating yet"));
    if (!info.plot.empty()) info.tip += "\n" + info.plot;
    return info;
}

nlohmann::json RankEntry(const EpisodeInfo& info, int place) {
    nlohmann::json entry = nlohmann::json::object();
    entry["place"] = std::to_string(place);
    entry["code"] = info.code;
    entry["name"] = info.episode->Name;
    entry["rating"] = info.rating_text;
    entry["votes"] = FormatCount(info.episode->VoteCount);
    entry["date"] = info.when;
    entry["plot"] = info.plot;
    entry["url"] = info.url;
    entry["tip"] = info.tip;
    entry["label"] = info.label;
    entry["c"] = ColorClass(info.rating);
    return entry;
}

// Best and worst five among the rated episodes. Ties go to the episode with more votes (the surer
// rating), then to air order. With fewer than ten rated episodes the worst list leaves out those
// already among the best, so no episode is both.
void Rank(const std::vector<EpisodeInfo>& ordered, nlohmann::json& best, nlohmann::json& worst) {
    std::vector<std::size_t> rated;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        if (ordered[i].rated) rated.push_back(i);
    }
    auto by = [&](bool high) {
        std::vector<std::size_t> v = rated;
        std::stable_sort(v.begin(), v.end(), [&](std::size_t a, std::size_t b) {
            if (ordered[a].rating != ordered[b].rating) {
                return high ? ordered[a].rating > ordered[b].rating : ordered[a].rating < ordered[b].rating;
            }
            return ordered[a].episode->VoteCount > ordered[b].episode->VoteCount;
        });
        return v;
    };
    const auto high = by(true);
    const auto low = by(false);
    best = nlohmann::json::array();
    worst = nlohmann::json::array();
    std::set<std::size_t> taken;
    for (std::size_t i = 0; i < high.size() && i < 5; ++i) {
        best.push_back(RankEntry(ordered[high[i]], static_cast<int>(i) + 1));
        taken.insert(high[i]);
    }
    for (std::size_t i = 0; i < low.size() && worst.size() < 5; ++i) {
        if (taken.contains(low[i])) continue;
        worst.push_back(RankEntry(ordered[low[i]], static_cast<int>(worst.size()) + 1));
    }
}

}  // namespace

std::string ShowURL(std::string_view ttid) { return "https://www.imdb.com/title/" + EncodePathSegment(ttid) + "/"; }

std::string SeasonURL(std::string_view ttid, std::int32_t season) {
    return ShowURL(ttid) + "episodes/?season=" + std::to_string(season);
}

std::string EpisodeURL(std::string_view episode_ttid) { return ShowURL(episode_ttid); }

std::string FirstSentence(std::string_view plot, std::size_t limit) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!plot.empty() && blank(plot.front())) plot.remove_prefix(1);
    while (!plot.empty() && blank(plot.back())) plot.remove_suffix(1);
    std::size_t end = plot.size();
    for (std::size_t i = 0; i < plot.size(); ++i) {
        const char c = plot[i];
        if ((c == '.' || c == '!' || c == '?') && (i + 1 == plot.size() || blank(plot[i + 1]))) {
            end = i + 1;
            break;
        }
    }
    if (end <= limit) return std::string(plot.substr(0, end));
    // Cut before a UTF-8 continuation byte never splits a character; prefer the last blank.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(plot[cut]) & 0xC0) == 0x80) --cut;
    const std::size_t space = plot.substr(0, cut).find_last_of(' ');
    if (space != std::string_view::npos && space > limit / 2) cut = space;
    return std::string(plot.substr(0, cut)) + "…";
}

std::string SourceLabel(std::string_view source) {
    if (source == "pages") return "IMDb's episode pages";
    if (source == "graphql") return "IMDb's episode data service";
    if (source == "datasets") return "IMDb's official datasets";
    return "";
}

namespace detail {

std::int64_t SeasonOrder(std::int32_t season) {
    return season > 0 ? season : static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
}

std::string SeasonLabel(std::int32_t season) { return season > 0 ? "S" + std::to_string(season) : "S?"; }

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

}  // namespace detail

nlohmann::json BuildTvShowView(const ShowSummary& show, std::span<const sqlc::Episode> episodes,
                               const ShowOrigin& origin) {
    std::vector<EpisodeInfo> ordered;
    ordered.reserve(episodes.size());
    for (const sqlc::Episode& e : episodes) ordered.push_back(Describe(e, show.ttid));
    std::stable_sort(ordered.begin(), ordered.end(), [](const EpisodeInfo& a, const EpisodeInfo& b) {
        const auto sa = detail::SeasonOrder(a.episode->Season), sb = detail::SeasonOrder(b.episode->Season);
        return sa != sb ? sa < sb : a.episode->Episode < b.episode->Episode;
    });

    std::set<std::int32_t> seasons;
    std::size_t rated = 0;
    for (const EpisodeInfo& info : ordered) {
        seasons.insert(info.episode->Season);
        rated += info.rated ? 1 : 0;
    }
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
    nlohmann::json& legend = view["legend"] = nlohmann::json::array();
    for (int r = static_cast<int>(kScaleLow); r <= static_cast<int>(kScaleHigh); ++r) {
        nlohmann::json& entry = legend.emplace_back(nlohmann::json::object());
        entry["label"] = (r == static_cast<int>(kScaleLow) ? "≤" : "") + std::to_string(r);
        entry["c"] = ColorClass(r);
    }
    view["heatmap"] = detail::BuildHeatmap(ordered);
    view["chart"] = detail::BuildChart(ordered);
    Rank(ordered, view["best"], view["worst"]);
    view["has_ranking"] = !view["best"].empty();
    return view;
}

}  // namespace showdial::showview
