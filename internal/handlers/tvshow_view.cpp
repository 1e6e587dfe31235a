/*
 * Turns a show's headline figures and its episode rows into the JSON that the page template reads.
 * BuildTvShowView first describes each episode once, with texts, link and whether it is rated,
 * then sorts these descriptions by season and number. The heatmap, the chart and the ranking all
 * read that one sorted list, so sorting has to come before them. The descriptions point into the
 * caller's episodes, which must stay in place during the call; the finished JSON holds its own
 * copies.
 */
#include "internal/handlers/tvshow_view.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "internal/handlers/rating_scale.hpp"
#include "internal/handlers/tvshow_view_parts.hpp"

namespace showdial::handlers {

using detail::EpisodeInfo;

// std::to_chars ignores the locale, so the decimal separator is a point everywhere. A value whose
// fixed form needs more than 64 characters, such as 1e100, gives an empty string.
std::string FormatFixed(double value, int decimals) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "";
    // std::to_chars writes no terminating zero, so the string is built from the range it reports.
    return std::string(buf, end);
}

std::string FormatCount(std::int64_t n) {
    const bool negative = n < 0;
    // Work on the unsigned magnitude so the lowest int64 does not overflow on negation.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::string digits = std::to_string(magnitude);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, this one included, are a multiple of
        // three. For 1234567 that is at i = 1 (six left) and i = 4 (three left). The test for i >
        // 0 keeps 123456 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    // The sign is added last so that it is not counted as a digit: -45000 becomes "-45,000".
    return negative ? "-" + out : out;
}

namespace {

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes. A slash turns
// into %2F, which keeps "a/../b" a single segment: "a%2F..%2Fb".
std::string EncodePathSegment(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // char may be signed, and std::isalnum is undefined for negative values other than EOF.
        // The shift below also needs the byte as 0 to 255.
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
    // An empty result means that there is no date to show; Describe puts its own words in its
    // place.
    if (!date.Valid || date.Infinity != 0) return "";
    // Rounding down, not towards zero, keeps a moment before 1970 on its own day.
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(date.Time)};
    // The crawl stores an unreadable air date as 0001-01-01.
    if (static_cast<int>(ymd.year()) <= 1) return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

// Keeps a pointer to the episode, so the row has to outlive the description.
EpisodeInfo Describe(const sqlc::Episode& e, std::string_view ttid) {
    EpisodeInfo info;
    info.episode = &e;
    // Zero, negative and NaN all count as unrated. Keeping NaN out also matters to the sort in
    // Rank, whose comparison would not be a valid order with it.
    info.rated = std::isfinite(e.AvgRating) && e.AvgRating > 0;
    info.rating = info.rated ? static_cast<double>(e.AvgRating) : 0;
    info.code = detail::SeasonLabel(e.Season) + ".E" + std::to_string(e.Episode);
    info.rating_text = info.rated ? FormatFixed(info.rating, 1) : "";
    info.date = DisplayDate(e.Released);
    info.url = SeasonURL(ttid, e.Season);
    info.tip = info.code + " " + (e.Name.empty() ? std::string("(untitled)") : e.Name) + " · " +
               (info.date.empty() ? std::string("air date unknown") : info.date) + " · " +
               (info.rated ? "rated " + info.rating_text + " from " + FormatCount(e.VoteCount) + " votes"
                           : std::string("no rating yet"));
    return info;
}

// Rank passes rated episodes only, so the rating text is not empty here.
nlohmann::json RankEntry(const EpisodeInfo& info, int place) {
    nlohmann::json entry = nlohmann::json::object();
    entry["place"] = std::to_string(place);
    entry["code"] = info.code;
    entry["name"] = info.episode->Name;
    entry["rating"] = info.rating_text;
    entry["votes"] = FormatCount(info.episode->VoteCount);
    entry["date"] = info.date;
    entry["url"] = info.url;
    entry["tip"] = info.tip;
    entry["c"] = ColorClass(info.rating);
    return entry;
}

// Best and worst five among the rated episodes. Ties go to the episode with more votes (the surer
// rating), then to air order. With fewer than ten rated episodes the worst list leaves out those
// already among the best, so no episode is both.
void Rank(const std::vector<EpisodeInfo>& ordered, nlohmann::json& best, nlohmann::json& worst) {
    // Positions in the sorted list stand for the episodes, so the same episode can be recognised
    // in both rankings.
    std::vector<std::size_t> rated;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        if (ordered[i].rated) rated.push_back(i);
    }
    auto by = [&](bool high) {
        std::vector<std::size_t> v = rated;
        // Only the rating's direction depends on the list; more votes come first in both.
        // Positions were collected in air order and the sort is stable, so full ties keep that
        // order.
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
    // Counts entries added, not positions visited, because those already among the best are
    // skipped. With seven rated episodes the worst list gets two. Places come from its size, so a
    // skip leaves no gap.
    for (std::size_t i = 0; i < low.size() && worst.size() < 5; ++i) {
        if (taken.contains(low[i])) continue;
        worst.push_back(RankEntry(ordered[low[i]], static_cast<int>(worst.size()) + 1));
    }
}

}  // namespace

std::string ShowURL(std::string_view ttid) { return "https://www.imdb.com/title/" + EncodePathSegment(ttid) + "/"; }

// The season goes in as it is stored, so 0 gives "season=0" although its label is "S?".
std::string SeasonURL(std::string_view ttid, std::int32_t season) {
    return ShowURL(ttid) + "episodes/?season=" + std::to_string(season);
}

namespace detail {

// Seasons of 0 or below share one key just above the largest 32-bit number, so they sort after
// every numbered season. The key needs 64 bits for that.
std::int64_t SeasonOrder(std::int32_t season) {
    return season > 0 ? season : static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
}

std::string SeasonLabel(std::int32_t season) { return season > 0 ? "S" + std::to_string(season) : "S?"; }

// Unrated episodes count neither in the sum nor in the divisor: 8.0, unrated and 9.0 give 8.5.
// When nothing is rated the result is false and mean is left as it was.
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

nlohmann::json BuildTvShowView(const ShowSummary& show, std::span<const sqlc::Episode> episodes) {
    std::vector<EpisodeInfo> ordered;
    ordered.reserve(episodes.size());
    for (const sqlc::Episode& e : episodes) ordered.push_back(Describe(e, show.ttid));
    // Stable, so episodes with the same season and number stay in the order they came in.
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
    nlohmann::json view = nlohmann::json::object();
    view["show_url"] = ShowURL(show.ttid);
    view["name"] = show.name.empty() ? std::string(show.ttid) : std::string(show.name);
    // Starts as null and becomes an object at the first key. JSON objects are std::map here, so
    // this reference stays valid while other keys are added to view.
    nlohmann::json& stats = view["stats"];
    stats["avg"] = FormatFixed(show.avg_rating, 2);
    stats["median"] = FormatFixed(show.median_rating, 2);
    stats["votes"] = FormatCount(show.total_votes);
    stats["episodes"] = FormatCount(static_cast<std::int64_t>(ordered.size()));
    stats["rated"] = FormatCount(static_cast<std::int64_t>(rated));
    stats["unrated"] = FormatCount(static_cast<std::int64_t>(ordered.size() - rated));
    stats["seasons"] = FormatCount(static_cast<std::int64_t>(seasons.size()));
    stats["c"] = ColorClass(show.avg_rating);
    nlohmann::json& palette = view["palette"] = nlohmann::json::array();
    for (const PaletteEntry& p : Palette()) {
        nlohmann::json& entry = palette.emplace_back(nlohmann::json::object());
        entry["cls"] = p.cls;
        entry["bg"] = p.color.background;
        entry["fg"] = p.color.text;
    }
    nlohmann::json& legend = view["legend"] = nlohmann::json::array();
    // One legend entry per whole rating. The lowest is marked "≤" because lower ratings share its
    // colour.
    for (int r = static_cast<int>(kScaleLow); r <= static_cast<int>(kScaleHigh); ++r) {
        nlohmann::json& entry = legend.emplace_back(nlohmann::json::object());
        entry["label"] = (r == static_cast<int>(kScaleLow) ? "≤" : "") + std::to_string(r);
        entry["c"] = ColorClass(r);
    }
    view["heatmap"] = detail::BuildHeatmap(ordered);
    view["chart"] = detail::BuildChart(ordered);
    Rank(ordered, view["best"], view["worst"]);
    // The best list is empty exactly when no episode is rated. The worst list may be empty even
    // when this is true, as with five rated episodes or fewer.
    view["has_ranking"] = !view["best"].empty();
    return view;
}

}  // namespace showdial::handlers
