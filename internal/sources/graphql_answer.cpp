/*
 * Builds the JSON request bodies for the GraphQL API and turns its answers into titles and episode
 * pages. The request functions pair a fixed query with variables; the read functions return a
 * failure when the title or its episode list is missing. Below that level reading is lenient: the
 * helpers reach fields through Member, and a missing or mistyped one becomes an empty or default
 * value. Nothing is kept between calls.
 */
#include "internal/sources/graphql_answer.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <set>

namespace showdial::sources::graphql {
namespace {

using nlohmann::json;

// These fields must match the paths in ReadEpisode: one removed here would read there as missing,
// without an error.
const std::string_view kEpisodeFields =
    "id titleText { text } plot { plotText { plainText } } releaseDate { day month year } "
    "ratingsSummary { aggregateRating voteCount } series { episodeNumber { episodeNumber seasonNumber } }";

// Member walks a path of object keys; nullptr when any step is missing or not an object.
const json* Member(const json& value, std::initializer_list<const char*> path) {
    // The result points into the caller's JSON and is valid only as long as that is. An empty path
    // gives the value itself.
    const json* at = &value;
    for (const char* key : path) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(key);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

std::string Text(const json& value, std::initializer_list<const char*> path) {
    const json* at = Member(value, path);
    return at && at->is_string() ? at->get<std::string>() : std::string();
}

// A float counts when it is whole, so 7.0 gives 7 and 7.5 gives nothing. The range is tested
// before the cast because converting a double that does not fit is undefined.
std::optional<std::int64_t> Integer(const json& value, std::initializer_list<const char*> path) {
    const json* at = Member(value, path);
    if (!at) return std::nullopt;
    if (at->is_number_integer()) return at->get<std::int64_t>();
    if (at->is_number_float()) {
        const double d = at->get<double>();
        if (d >= -2147483648.0 && d <= 2147483647.0 && d == static_cast<double>(static_cast<std::int64_t>(d))) {
            return static_cast<std::int64_t>(d);
        }
    }
    return std::nullopt;
}

std::optional<std::int32_t> Int32(const json& value, std::initializer_list<const char*> path) {
    auto v = Integer(value, path);
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

// The whole text must be a number: "3" gives 3, while "3a" and an empty text give nothing.
std::optional<std::int32_t> ParseSeason(std::string_view text) {
    std::int32_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return out;
}

// FirstError is the first message of an errors array, or a fallback.
std::string FirstError(const json& answer, std::string fallback) {
    const json* errors = Member(answer, {"errors"});
    if (!errors || !errors->is_array() || errors->empty()) return fallback;
    std::string message = Text((*errors)[0], {"message"});
    return message.empty() ? fallback : "the API says: " + message;
}

Episode ReadEpisode(const json& node, std::int32_t season) {
    Episode e;
    // An episode without its own season number gets the season that was asked for; one without an
    // episode number gets 0.
    e.season = Int32(node, {"series", "episodeNumber", "seasonNumber"}).value_or(season);
    e.episode = Int32(node, {"series", "episodeNumber", "episodeNumber"}).value_or(0);
    e.title = Text(node, {"titleText", "text"});
    e.plot = Text(node, {"plot", "plotText", "plainText"});
    e.ttid = Text(node, {"id"});
    const auto year = Int32(node, {"releaseDate", "year"});
    const auto month = Int32(node, {"releaseDate", "month"});
    const auto day = Int32(node, {"releaseDate", "day"});
    // Set even when month or day is missing, so a year-only release keeps its year.
    e.airYear = year;
    // The ranges are checked before the casts to unsigned, which would wrap a negative number. A
    // date such as 31 April passes them and is refused by ok() below.
    if (year && month && day && *month >= 1 && *month <= 12 && *day >= 1 && *day <= 31) {
        const std::chrono::year_month_day date{std::chrono::year(*year),
                                               std::chrono::month(static_cast<unsigned>(*month)),
                                               std::chrono::day(static_cast<unsigned>(*day))};
        if (date.ok()) e.released = date;
    }
    // Votes are read only beside a numeric rating; with a null rating both fields keep their
    // defaults.
    if (const json* rating = Member(node, {"ratingsSummary", "aggregateRating"}); rating && rating->is_number()) {
        e.rating = rating->get<float>();
        e.votes = Int32(node, {"ratingsSummary", "voteCount"}).value_or(0);
    }
    return e;
}

}  // namespace

const std::string_view kTitleQuery =
    "query TitleSeasons($id: ID!) { title(id: $id) { titleText { text } titleType { id } "
    "episodes { displayableSeasons(first: 250) { edges { node { season } } } } } }";

// Built once from its parts, so the episode fields are written in one place.
const std::string_view kSeasonQuery = [] {
    // The string is static because the returned view points into it and must stay valid after the
    // lambda ends.
    static const std::string text =
        "query SeasonEpisodes($id: ID!, $season: String!, $first: Int!, $after: ID) { title(id: $id) { "
        "titleText { text } titleType { id } episodes { displayableSeasons(first: 250) { edges { node { season } } } "
        "episodes(first: $first, after: $after, filter: { includeSeasons: [$season] }) { total "
        "pageInfo { hasNextPage endCursor } edges { node { " +
        std::string(kEpisodeFields) + " } } } } } }";
    return std::string_view(text);
}();

std::string TitleRequest(std::string_view ttid) {
    // The id travels as a variable and dump() escapes it, so it never becomes part of the query
    // text.
    return json{{"query", kTitleQuery}, {"variables", {{"id", ttid}}}}.dump();
}

std::string SeasonRequest(std::string_view ttid, std::string_view season, const std::optional<std::string>& after) {
    json variables{{"id", ttid}, {"season", season}, {"first", kPageSize}};
    // The first page has no cursor and sends an explicit null; later pages send the previous end
    // cursor.
    variables["after"] = after ? json(*after) : json(nullptr);
    return json{{"query", kSeasonQuery}, {"variables", std::move(variables)}}.dump();
}

std::expected<Title, Failure> ReadTitle(const json& answer) {
    if (!answer.is_object()) return std::unexpected(Failure{FailureKind::Unavailable, "the answer is no JSON object"});
    const json* title = Member(answer, {"data", "title"});
    // A null title is handled like an absent one: NotFound, with the API's first error message if
    // it sent one.
    if (!title || !title->is_object()) {
        return std::unexpected(Failure{FailureKind::NotFound, FirstError(answer, "no such title")});
    }
    Title out;
    out.title = Text(*title, {"titleText", "text"});
    // The set sorts the seasons and drops repeats, so "2", "1", "2" becomes 1, 2. Fetch relies on
    // this order when it joins the episodes.
    std::set<std::int32_t> seasons;
    if (const json* edges = Member(*title, {"episodes", "displayableSeasons", "edges"}); edges && edges->is_array()) {
        for (const json& edge : *edges) {
            const json* season = Member(edge, {"node", "season"});
            if (!season) continue;
            std::optional<std::int32_t> number;
            // Labels that are no number are left out, so the list can be empty even when the API
            // named seasons.
            if (season->is_string()) number = ParseSeason(season->get<std::string>());
            if (season->is_number_integer()) number = Int32(edge, {"node", "season"});
            if (number) seasons.insert(*number);
        }
    }
    out.seasons.assign(seasons.begin(), seasons.end());
    return out;
}

std::expected<EpisodePage, Failure> ReadEpisodePage(const json& answer, std::int32_t season) {
    if (!answer.is_object()) return std::unexpected(Failure{FailureKind::Unavailable, "the answer is no JSON object"});
    const json* title = Member(answer, {"data", "title"});
    if (!title || !title->is_object()) {
        return std::unexpected(Failure{FailureKind::NotFound, FirstError(answer, "no such title")});
    }
    const json* episodes = Member(*title, {"episodes", "episodes"});
    // Unavailable and not NotFound, because the title itself was there and a missing list does not
    // show that it has no episodes.
    if (!episodes || !episodes->is_object()) {
        return std::unexpected(
            Failure{FailureKind::Unavailable, FirstError(answer, "the answer holds no episode list")});
    }
    EpisodePage page;
    // Missing edges give an empty page, not a failure.
    if (const json* edges = Member(*episodes, {"edges"}); edges && edges->is_array()) {
        page.episodes.reserve(edges->size());
        for (const json& edge : *edges) {
            const json* node = Member(edge, {"node"});
            // Malformed nodes are passed over, so a page can hold fewer episodes than it has
            // edges.
            if (node && node->is_object()) page.episodes.push_back(ReadEpisode(*node, season));
        }
    }
    const json* next = Member(*episodes, {"pageInfo", "hasNextPage"});
    // Only a JSON true counts, so a missing or mistyped flag ends the paging in Fetch, as does an
    // empty cursor.
    page.hasNextPage = next && next->is_boolean() && next->get<bool>();
    page.endCursor = Text(*episodes, {"pageInfo", "endCursor"});
    return page;
}

}  // namespace showdial::sources::graphql
