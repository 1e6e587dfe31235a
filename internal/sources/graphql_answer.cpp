/*
 * Builds the JSON bodies of the two GraphQL requests and turns parsed answers into titles, seasons
 * and episode pages. The readers check the answer's shape from the outside in, and only a missing
 * outer part makes them fail; below that, an unreadable value becomes an empty or default field or
 * its entry is skipped. Member finds each value, and Text and Integer add a type check, so a value
 * of the wrong type reads like a missing one. ReadTitle comes first, because the seasons it lists
 * supply the filter for SeasonRequest and the fallback season for ReadEpisodePage.
 */
#include "internal/sources/graphql_answer.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/sources/limits.hpp"
#include "platform/log/log.hpp"

namespace showdial::sources::graphql {
namespace {

using nlohmann::json;

// ReadEpisode looks these fields up by path. A field dropped here would not fail there; it would
// read as missing in every episode.
const std::string_view kEpisodeFields =
    "id titleText { text } plot { plotText { plainText } } releaseDate { day month year } "
    "ratingsSummary { aggregateRating voteCount } series { episodeNumber { episodeNumber seasonNumber } }";

// Member walks a path of object keys; nullptr when any step is missing or not an object.
const json* Member(const json& value, std::initializer_list<const char*> path) {
    // The result points into the caller's JSON tree, so it is valid only while that tree lives
    // unchanged. A JSON null at the last key gives a pointer to that null, not nullptr, which is
    // why callers also test is_null.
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

// Integer reads a whole number, from an integer or from a float with no fraction, within the
// exact range of a double; anything else (a string, a fraction, 1e300) is unreadable.
std::optional<std::int64_t> Integer(const json& value, std::initializer_list<const char*> path) {
    const json* at = Member(value, path);
    if (!at) return std::nullopt;
    // Unsigned is tested first because is_number_integer is true for unsigned values too, and
    // reading 18446744073709551615 as int64 would wrap to -1.
    if (at->is_number_unsigned()) {
        const std::uint64_t u = at->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(kMaxVotes)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (at->is_number_integer()) return at->get<std::int64_t>();
    if (at->is_number_float()) {
        const double d = at->get<double>();
        constexpr double kExact = 9007199254740992.0;  // 2^53
        // The range check must come before the cast, since casting a double that int64 cannot hold
        // is undefined. 3.0 gives 3 and 1.5 fails the trunc test, while 1e300 equals its own trunc
        // and is stopped only by the range.
        if (std::isfinite(d) && d >= -kExact && d <= kExact && d == std::trunc(d)) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// The whole text must be used up: "3x" stops at the x and is refused, and "99999999999999999999"
// overflows int64. from_chars accepts a minus sign but no plus sign or leading space, so callers
// trim first.
std::optional<std::int64_t> ParseDecimal(std::string_view text) {
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return out;
}

// Returns a view into the same characters, so the text behind it must outlive the result. The
// casts are needed because isspace is undefined for negative char values.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool IsUnknownSeason(std::string_view text) {
    text = Trim(text);
    if (text.empty()) return true;
    static constexpr std::string_view kUnknown = "unknown";
    // The size test keeps std::equal from reading past kUnknown. Only the input is lowered, so
    // kUnknown itself must stay in lower case.
    return text.size() == kUnknown.size() && std::equal(text.begin(), text.end(), kUnknown.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// SeasonOf reads one entry of displayableSeasons: a season number within range, or the API's
// "unknown" (or blank) season of the episodes without a number, asked for with that filter.
std::optional<SeasonFilter> SeasonOf(const json& season) {
    std::optional<std::int64_t> number;
    if (season.is_string()) {
        const std::string text = season.get<std::string>();
        if (IsUnknownSeason(text)) return SeasonFilter{"unknown", 0};
        number = ParseDecimal(Trim(text));
    } else if (season.is_number_integer()) {
        // Only integers are read here: 1.5 and true leave number empty and the entry is refused.
        number = season.get<std::int64_t>();
    }
    if (!number) return std::nullopt;
    auto valid = SeasonNumber(*number);
    if (!valid) return std::nullopt;
    // The filter is written anew from the number, so " 3 " is asked for as "3".
    return SeasonFilter{std::to_string(*valid), *valid};
}

// FirstError is the first message of an errors array, or a fallback.
std::string FirstError(const json& answer, std::string fallback) {
    const json* errors = Member(answer, {"errors"});
    // The empty check has to precede the [0] below, because indexing a const array past its end is
    // undefined.
    if (!errors || !errors->is_array() || errors->empty()) return fallback;
    std::string message = Text((*errors)[0], {"message"});
    return message.empty() ? fallback : "the API says: " + message;
}

std::string EpisodeName(std::int32_t season, std::int32_t number) {
    // Number 0 stands for an unreadable episode number, so season 4 with number 0 is logged as
    // "S4.E?".
    return "S" + std::to_string(season) + ".E" + (number > 0 ? std::to_string(number) : std::string("?"));
}

// RatingText is how a refused rating is named in the log: its JSON text, cut short.
std::string RatingText(const json& rating) {
    // dump keeps the quotes of a string, so the log tells the text "9.9" from the number 9.9.
    std::string text = rating.dump();
    if (text.size() > 40) text = text.substr(0, 40) + "…";
    return text;
}

Episode ReadEpisode(const json& node, std::int32_t season, std::string_view ttid) {
    Episode e;
    // A number that is missing, unreadable or refused by SeasonNumber falls back to the season
    // that was asked for. The next line does the same with 0.
    e.season = Integer(node, {"series", "episodeNumber", "seasonNumber"}).and_then(SeasonNumber).value_or(season);
    e.episode = Integer(node, {"series", "episodeNumber", "episodeNumber"}).and_then(EpisodeNumber).value_or(0);
    const json* title = Member(node, {"titleText", "text"});
    e.title = title && title->is_string() ? title->get<std::string>() : FallbackTitle(e.episode);
    e.plot = Text(node, {"plot", "plotText", "plainText"});
    e.ttid = Text(node, {"id"});
    const auto year = Integer(node, {"releaseDate", "year"}).and_then(Year);
    const auto month = Integer(node, {"releaseDate", "month"});
    const auto day = Integer(node, {"releaseDate", "day"});
    e.airYear = year;
    // The ranges are checked while the values are still 64-bit; narrowed first, a month of
    // 4294967297 would become 1.
    if (year && month && day && *month >= 1 && *month <= 12 && *day >= 1 && *day <= 31) {
        const std::chrono::year_month_day date{std::chrono::year(*year),
                                               std::chrono::month(static_cast<unsigned>(*month)),
                                               std::chrono::day(static_cast<unsigned>(*day))};
        // The checks above let 31 February through; ok() refuses it, and airYear still keeps the
        // year.
        if (date.ok()) e.released = date;
    }
    const json* rating = Member(node, {"ratingsSummary", "aggregateRating"});
    if (!rating || rating->is_null()) return e;
    // is_number must be tested first, as get<double> throws on a string. The return below also
    // skips the votes, so a refused rating leaves both at their defaults.
    if (!rating->is_number() || !ValidRating(rating->get<double>())) {
        platform::log::Error("invalid rating, stored as no rating", {{"ttid", std::string(ttid)},
                                                                     {"episode", EpisodeName(e.season, e.episode)},
                                                                     {"value", RatingText(*rating)}});
        return e;
    }
    e.rating = static_cast<float>(rating->get<double>());
    const auto votes = Integer(node, {"ratingsSummary", "voteCount"});
    if (votes && ValidVotes(*votes)) {
        e.votes = EpisodeVotes(*votes);
    } else if (const json* v = Member(node, {"ratingsSummary", "voteCount"}); v && !v->is_null()) {
        platform::log::Warn(
            "error parsing vote count",
            {{"ttid", std::string(ttid)}, {"episode", EpisodeName(e.season, e.episode)}, {"count", RatingText(*v)}});
    }
    return e;
}

// ReadFacts reads the series' own facts off the title: each one that is missing or out of range
// stays unknown (a refused rating is logged as an episode's is).
void ReadFacts(const json& title, std::string_view ttid, Title& out) {
    out.startYear = Integer(title, {"releaseYear", "year"}).and_then(Year);
    if (out.startYear) {
        out.endYear = Integer(title, {"releaseYear", "endYear"}).and_then(Year);
        // An end before the start is dropped and the start kept: 2010 to 2005 becomes 2010 with no
        // end.
        if (out.endYear && *out.endYear < *out.startYear) out.endYear.reset();
    }
    if (const json* genres = Member(title, {"genres", "genres"}); genres && genres->is_array()) {
        for (const json& g : *genres) {
            std::string text = Text(g, {"text"});
            // The stored list is comma-separated: a name holding a comma cannot be one of it.
            if (!text.empty() && text.find(',') == std::string::npos && text.size() <= 64) {
                out.genres.push_back(std::move(text));
            }
        }
    }
    const json* rating = Member(title, {"ratingsSummary", "aggregateRating"});
    if (!rating || rating->is_null()) return;
    if (!rating->is_number() || !ValidRating(rating->get<double>())) {
        platform::log::Error("invalid rating, stored as no rating",
                             {{"ttid", std::string(ttid)}, {"episode", "series"}, {"value", RatingText(*rating)}});
        return;
    }
    out.rating = static_cast<float>(rating->get<double>());
    // Unlike in ReadEpisode, an unusable count is dropped here without a log line.
    if (auto votes = Integer(title, {"ratingsSummary", "voteCount"}); votes && ValidVotes(*votes)) out.votes = *votes;
}

}  // namespace

const std::string_view kTitleQuery =
    "query TitleSeasons($id: ID!) { title(id: $id) { titleText { text } titleType { id } "
    "releaseYear { year endYear } genres { genres { text } } ratingsSummary { aggregateRating voteCount } "
    "episodes { displayableSeasons(first: 250) { edges { node { season } } } } } }";

// Built once from its parts, so the episode fields are written in one place.
const std::string_view kSeasonQuery = [] {
    // The string is static because the returned view points into it; a plain local would be
    // destroyed when the lambda returns.
    static const std::string text =
        "query SeasonEpisodes($id: ID!, $season: String!, $first: Int!, $after: ID) { title(id: $id) { "
        "titleText { text } titleType { id } episodes { displayableSeasons(first: 250) { edges { node { season } } } "
        "episodes(first: $first, after: $after, filter: { includeSeasons: [$season] }) { total "
        "pageInfo { hasNextPage endCursor } edges { node { " +
        std::string(kEpisodeFields) + " } } } } } }";
    return std::string_view(text);
}();

std::string TitleRequest(std::string_view ttid) {
    // The doubled braces make variables an object; with a single pair, {"id", ttid} would become a
    // two-element array.
    return json{{"query", kTitleQuery}, {"variables", {{"id", ttid}}}}.dump();
}

std::string SeasonRequest(std::string_view ttid, std::string_view season, const std::optional<std::string>& after) {
    json variables{{"id", ttid}, {"season", season}, {"first", kPageSize}};
    // The first page sends after as an explicit null, so the key is present in every request.
    variables["after"] = after ? json(*after) : json(nullptr);
    return json{{"query", kSeasonQuery}, {"variables", std::move(variables)}}.dump();
}

std::expected<Title, Failure> ReadTitle(const json& answer, std::string_view ttid) {
    if (!answer.is_object()) return std::unexpected(Failure{FailureKind::Unavailable, "the answer is no JSON object"});
    const json* title = Member(answer, {"data", "title"});
    if (!title || !title->is_object()) {
        return std::unexpected(Failure{FailureKind::NotFound, FirstError(answer, "no such title")});
    }
    Title out;
    out.title = Text(*title, {"titleText", "text"});
    ReadFacts(*title, ttid, out);
    std::set<std::int32_t> seen;
    if (const json* edges = Member(*title, {"episodes", "displayableSeasons", "edges"}); edges && edges->is_array()) {
        for (const json& edge : *edges) {
            const json* season = Member(edge, {"node", "season"});
            if (!season) continue;
            // Entries are unique by number, not by text: "Unknown" and " " both give 0, and the
            // second is dropped.
            if (auto filter = SeasonOf(*season); filter && seen.insert(filter->number).second) {
                out.seasons.push_back(std::move(*filter));
            }
        }
    }
    std::ranges::sort(out.seasons, {}, &SeasonFilter::number);
    return out;
}

std::expected<EpisodePage, Failure> ReadEpisodePage(const json& answer, std::int32_t season, std::string_view ttid) {
    if (!answer.is_object()) return std::unexpected(Failure{FailureKind::Unavailable, "the answer is no JSON object"});
    const json* title = Member(answer, {"data", "title"});
    if (!title || !title->is_object()) {
        return std::unexpected(Failure{FailureKind::NotFound, FirstError(answer, "no such title")});
    }
    const json* episodes = Member(*title, {"episodes", "episodes"});
    // The title exists here but its list does not, so the failure is Unavailable and not NotFound.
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
            if (node && node->is_object()) page.episodes.push_back(ReadEpisode(*node, season, ttid));
        }
    }
    const json* next = Member(*episodes, {"pageInfo", "hasNextPage"});
    // Without a real true the page counts as the last, so a missing or null flag ends paging.
    page.hasNextPage = next && next->is_boolean() && next->get<bool>();
    page.endCursor = Text(*episodes, {"pageInfo", "endCursor"});
    return page;
}

}  // namespace showdial::sources::graphql
