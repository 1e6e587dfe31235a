// The view model of the show page: everything the "tvshow" template draws, computed here so the
// template only iterates and inserts. It holds the headline figures, a seasons x episode-numbers
// heatmap with a row of season averages, a chart of every episode in air order (coordinates,
// season colours, per-season trend and average lines), the best and worst five episodes, and for
// every episode its accessible name, its tooltip text and the address of its own page on IMDb
// (its season's list when the episode's id is unknown). Numbers are formatted strings; an episode
// without a rating (stored as 0) is drawn empty, never as 0, and a show or season with no rated
// episode says "no ratings yet" where its figure would be.
//
// BuildTvShowView is pure: the same input gives the same model, so callers may cache it per show.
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

struct ShowSummary {
    std::string_view ttid;
    std::string_view name;
    // Average and median over the rated episodes; empty when no episode is rated.
    std::optional<double> avg_rating;
    std::optional<double> median_rating;
    std::int64_t total_votes = 0;
};

// Where the stored show came from: when its ratings were last written (invalid: unknown) and
// the source that filled it ("pages", "graphql", "datasets"; empty when unknown).
struct ShowOrigin {
    platform::pg::DbTimestamp updated_at{};
    std::string_view source;
};

nlohmann::json BuildTvShowView(const ShowSummary& show, std::span<const sqlc::Episode> episodes,
                               const ShowOrigin& origin = {});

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
