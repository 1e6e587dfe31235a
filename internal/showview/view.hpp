// The view model of the show page: everything the "tvshow" template draws, computed here so the
// template only iterates and inserts. It holds the title with the show's facts and one line of
// its story, the headline figures, a chart of every episode in air order that fits its box
// (chart.hpp), a seasons x episode-numbers heatmap with a row of season averages, the best and
// worst episodes, and the table of every episode (the one place each episode's details are
// written: the tooltips of the heatmap and the chart read them from there). Numbers are
// formatted strings; an episode without a rating (stored as 0) is drawn empty, never as 0, and a
// show or season with no rated episode says "no ratings yet" where its figure would be.
//
// BuildTvShowView and BuildSeasonView are pure: the same input gives the same model, so callers
// may cache it per show and options.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/sqlc/models.hpp"

namespace showdial::showview {

inline constexpr std::string_view kNoRatingsYet = "no ratings yet";
inline constexpr std::string_view kDatasetsCredit =
    "Information courtesy of IMDb (https://www.imdb.com). Used with permission.";

// The show's own facts, where a source knew them.
struct ShowFacts {
    std::optional<std::int32_t> start_year;
    std::optional<std::int32_t> end_year;  // none while running
    std::string_view genres;               // comma-separated: "Crime,Drama"
    std::optional<double> rating;          // the series' own rating
    std::optional<std::int64_t> votes;
};

struct ShowSummary {
    std::string_view ttid;
    std::string_view name;
    // Average and median over the rated episodes; empty when no episode is rated.
    std::optional<double> avg_rating;
    std::optional<double> median_rating;
    std::int64_t total_votes = 0;
    ShowFacts facts{};
};

enum class EpisodeOrder { Air, Rating, Votes };

// What the visitor chose, by the address (and the page's script): the rating axis over 1 to 10
// ("scale=full"), the order of the episode table ("sort=rating" or "votes"), and a "good
// episode" threshold ("good=8.5") that marks the episodes at or above it.
struct ViewOptions {
    bool full_scale = false;
    EpisodeOrder order = EpisodeOrder::Air;
    std::optional<double> good;
    bool operator==(const ViewOptions&) const = default;
};

// ReadViewOptions reads the address's values; one that does not read is the default.
ViewOptions ReadViewOptions(std::string_view scale, std::string_view sort, std::string_view good);

// PageAddress is the site's own address of the show page with these options (and of one season's
// view when `season` is set), e.g. "/tvshow?ttid=tt0903747&season=2&scale=full".
std::string PageAddress(std::string_view ttid, const ViewOptions& options, std::optional<std::int32_t> season = {});

// FormatYears writes a run of years: "2008–2013", "2019–" while running, "2010" for one year,
// "" when unknown.
std::string FormatYears(std::optional<std::int32_t> start, std::optional<std::int32_t> end);
// FormatVotesShort writes a vote count for a headline: 950, 13K, 2.7M.
std::string FormatVotesShort(std::int64_t votes);
// FactsLine: "2008–2013 · Crime, Drama, Thriller · IMDb 9.5 from 2.7M votes"; parts not known
// are left out, "" when none is.
std::string FactsLine(const ShowFacts& facts);

// Where the stored show came from: when its ratings were last written (invalid: unknown) and
// the source that filled it ("pages", "graphql", "datasets"; empty when unknown).
struct ShowOrigin {
    platform::pg::DbTimestamp updated_at{};
    std::string_view source;
};

nlohmann::json BuildTvShowView(const ShowSummary& show, std::span<const sqlc::Episode> episodes,
                               const ShowOrigin& origin = {}, const ViewOptions& options = {});

// BuildSeasonView is the view of one season (as stored: 0 for the episodes without a season):
// its chart, every episode of it, its figures, and the ways to the seasons beside it and back to
// the whole show; nothing when the show has no such season.
std::optional<nlohmann::json> BuildSeasonView(const ShowSummary& show, std::span<const sqlc::Episode> episodes,
                                              std::int32_t season, const ViewOptions& options = {});

// ShowURL and SeasonURL address the show and one season's episode list on IMDb; EpisodeURL an
// episode's own page. The identifier is percent-encoded as a path segment, since any text may
// arrive as one.
std::string ShowURL(std::string_view ttid);
std::string SeasonURL(std::string_view ttid, std::int32_t season);
std::string EpisodeURL(std::string_view episode_ttid);

// FormatCount writes an integer with thousands separators: 1234567 -> "1,234,567".
std::string FormatCount(std::int64_t n);

// FormatFixed writes a number with a fixed count of decimals, rounded to nearest: (8.26, 1) -> "8.3".
std::string FormatFixed(double value, int decimals);

// FirstSentence is the plot's first sentence (up to and including its first ".", "!" or "?"
// that is followed by a blank or the end), cut at a character boundary near `limit` bytes with
// "…" when longer; surrounding blanks are dropped.
std::string FirstSentence(std::string_view plot, std::size_t limit = 220);

// SourceLabel names an episode source for people ("IMDb's episode pages", ...); empty when the
// source is unknown.
std::string SourceLabel(std::string_view source);

}  // namespace showdial::showview
