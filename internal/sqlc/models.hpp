// The records the program stores and reads: a row of tv_show, a row of episodes, and the
// parameters of the inserts and the per-season statistics. Field order follows the columns; the
// JSON names (to_json below) are the columns' names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/pg/types.hpp"

namespace showdial::sqlc {

using platform::pg::DbDate;
using platform::pg::DbTimestamp;

// TvShow is a row of tv_show.
struct TvShow {
    std::int32_t ID = 0;         // "id"
    std::string Name;            // "name"
    std::string TtImdb;          // "tt_imdb"
    std::int32_t Popularity = 0; // "popularity"
    DbTimestamp CreatedAt;       // "created_at"
    DbTimestamp UpdatedAt;       // "updated_at"
    std::string Source;          // "source": the episode source that filled it; empty when NULL
    std::optional<std::int32_t> StartYear = std::nullopt;  // "start_year": the year it began
    std::optional<std::int32_t> EndYear = std::nullopt;    // "end_year": the year it ended; nullopt while running
    std::string Genres = {};                   // "genres": comma-separated ("Crime,Drama"); empty when NULL
    std::optional<float> SeriesRating = std::nullopt;      // "series_rating": the series' own rating
    std::optional<std::int64_t> SeriesVotes = std::nullopt;  // "series_votes": the votes of that rating

    bool operator==(const TvShow&) const = default;
};

// Episode is a row of episodes (the stored episode, not the scraper's).
struct Episode {
    std::int32_t ID = 0;        // "id"
    std::int32_t TvShowID = 0;  // "tv_show_id"
    std::int32_t Season = 0;    // "season"
    std::int32_t Episode = 0;   // "episode"
    DbDate Released;            // "released"
    std::string Name;           // "name"
    std::string Plot;           // "plot"
    float AvgRating = 0;        // "avg_rating"
    std::int32_t VoteCount = 0; // "vote_count"
    std::optional<std::int32_t> AirYear;  // "air_year": the year when no full date is known
    std::string TtImdb;                   // "tt_imdb": the episode's own title id; empty when NULL

    bool operator==(const struct Episode&) const = default;
};

// CreateEpisodesParams is an episodes row without its id.
struct CreateEpisodesParams {
    std::int32_t TvShowID = 0;  // "tv_show_id"
    std::int32_t Season = 0;    // "season"
    std::int32_t Episode = 0;   // "episode"
    DbDate Released;            // "released"
    std::string Name;           // "name"
    std::string Plot;           // "plot"
    float AvgRating = 0;        // "avg_rating"
    std::int32_t VoteCount = 0; // "vote_count"
    std::optional<std::int32_t> AirYear;  // "air_year"
    std::string TtImdb;                   // "tt_imdb"; stored as NULL when empty

    bool operator==(const CreateEpisodesParams&) const = default;
};

struct CreateTVShowParams {
    std::string Name;    // "name"
    std::string TtImdb;  // "tt_imdb"
    std::string Source;  // "source"; stored as NULL when empty
    std::optional<std::int32_t> StartYear = std::nullopt;    // "start_year"
    std::optional<std::int32_t> EndYear = std::nullopt;      // "end_year"
    std::string Genres = {};                     // "genres"; stored as NULL when empty
    std::optional<float> SeriesRating = std::nullopt;        // "series_rating"
    std::optional<std::int64_t> SeriesVotes = std::nullopt;  // "series_votes"

    bool operator==(const CreateTVShowParams&) const = default;
};

struct SeasonAverageRatingParams {
    std::int32_t TvShowID = 0;  // "tv_show_id"
    std::int32_t Season = 0;    // "season"
};

struct SeasonMedianRatingParams {
    std::int32_t TvShowID = 0;  // "tv_show_id"
    std::int32_t Season = 0;    // "season"
};

// SeasonRating is one row of SeasonRatings: a season's average and median rating.
struct SeasonRating {
    std::int32_t Season = 0;     // "season"
    double AvgRating = 0;        // "avg_rating"
    double MedianRating = 0;     // "median_rating"

    bool operator==(const SeasonRating&) const = default;
};

// JSON forms. A DbDate is "YYYY-MM-DD", null when not Valid, "infinity" / "-infinity"; a
// DbTimestamp is "YYYY-MM-DDTHH:MM:SS[.ffffff]Z", null, "infinity" / "-infinity".
void to_json(nlohmann::json& j, const TvShow& v);
void to_json(nlohmann::json& j, const Episode& v);
void to_json(nlohmann::json& j, const CreateEpisodesParams& v);
void to_json(nlohmann::json& j, const CreateTVShowParams& v);
void to_json(nlohmann::json& j, const SeasonAverageRatingParams& v);
void to_json(nlohmann::json& j, const SeasonMedianRatingParams& v);
void to_json(nlohmann::json& j, const SeasonRating& v);

}  // namespace showdial::sqlc
