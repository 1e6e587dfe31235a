/*
 * Turns the stored records and the query parameters into JSON objects. nlohmann::json finds the
 * to_json overloads by argument-dependent lookup, so assigning a record, or a vector of them, to a
 * json value is enough. Dates and timestamps go through two file-local helpers first, because they
 * have null and infinite states besides a plain value. Source, AirYear and an episode's own TtImdb
 * are not part of these forms.
 */
#include "internal/sqlc/models.hpp"

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace showdial::sqlc {

namespace {

using namespace std::chrono;

nlohmann::json DateJSON(const DbDate& d) {
    // Valid is tested before Infinity, and both before Time, so Time is formatted only for a
    // finite value.
    if (!d.Valid) return nullptr;
    if (d.Infinity != 0) return d.Infinity > 0 ? "infinity" : "-infinity";
    const year_month_day ymd{floor<days>(d.Time)};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

nlohmann::json TimestampJSON(const DbTimestamp& t) {
    if (!t.Valid) return nullptr;
    if (t.Infinity != 0) return t.Infinity > 0 ? "infinity" : "-infinity";
    // floor, unlike a truncating cast, rounds towards the past, so the time of day is never
    // negative: one second before 1970 gives 1969-12-31 and 23:59:59.
    const auto day = floor<days>(t.Time);
    const year_month_day ymd{day};
    const hh_mm_ss<microseconds> tod{t.Time - day};
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                          static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                          static_cast<int>(tod.seconds().count()));
    // The fraction appears only when it is not zero, padded to six digits: 1500 microseconds
    // become ".001500". n is the length written so far, so each further piece starts on the
    // previous terminator.
    if (tod.subseconds().count() != 0) {
        n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%06lld",
                           static_cast<long long>(tod.subseconds().count()));
    }
    std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "Z");
    return buf;
}

}  // namespace

void to_json(nlohmann::json& j, const TvShow& v) {
    j = nlohmann::json{{"id", v.ID},
                       {"name", v.Name},
                       {"tt_imdb", v.TtImdb},
                       {"popularity", v.Popularity},
                       {"created_at", TimestampJSON(v.CreatedAt)},
                       {"updated_at", TimestampJSON(v.UpdatedAt)}};
}

void to_json(nlohmann::json& j, const Episode& v) {
    j = nlohmann::json{{"id", v.ID},           {"tv_show_id", v.TvShowID},     {"season", v.Season},
                       {"episode", v.Episode}, {"released", DateJSON(v.Released)}, {"name", v.Name},
                       {"plot", v.Plot},       {"avg_rating", v.AvgRating},    {"vote_count", v.VoteCount}};
}

void to_json(nlohmann::json& j, const CreateEpisodesParams& v) {
    j = nlohmann::json{{"tv_show_id", v.TvShowID}, {"season", v.Season}, {"episode", v.Episode},
                       {"released", DateJSON(v.Released)}, {"name", v.Name}, {"plot", v.Plot},
                       {"avg_rating", v.AvgRating}, {"vote_count", v.VoteCount}};
}

void to_json(nlohmann::json& j, const CreateTVShowParams& v) { j = nlohmann::json{{"name", v.Name}, {"tt_imdb", v.TtImdb}}; }

void to_json(nlohmann::json& j, const SeasonAverageRatingParams& v) {
    j = nlohmann::json{{"tv_show_id", v.TvShowID}, {"season", v.Season}};
}

void to_json(nlohmann::json& j, const SeasonMedianRatingParams& v) {
    j = nlohmann::json{{"tv_show_id", v.TvShowID}, {"season", v.Season}};
}

void to_json(nlohmann::json& j, const SeasonRating& v) {
    j = nlohmann::json{{"season", v.Season}, {"avg_rating", v.AvgRating}, {"median_rating", v.MedianRating}};
}

}  // namespace showdial::sqlc
