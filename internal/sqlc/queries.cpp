/*
 * Pairs each SQL text with a reader that turns its rows into records. A Queries method passes its
 * arguments to the executor in the order of the $n placeholders and hands the resulting Row or
 * Rows straight to a reader, which also carries on any error of the execution. Columns are matched
 * by position alone, so a select or returning list, the Scan call that reads it and the argument
 * list have to change together. Empty texts become NULL on the way in for the optional columns and
 * turn back into empty texts on the way out.
 */
#include "internal/sqlc/queries.hpp"

namespace showdial::sqlc {

using platform::pg::Row;
using platform::pg::Rows;

const std::string_view kCheckTVShowExists =
    "-- name: CheckTVShowExists :one\n"
    "select id, name, tt_imdb, popularity, created_at, updated_at, source, start_year, end_year, genres,\n"
    "    series_rating, series_votes from \"tv_show\"\n"
    "where tt_imdb = $1\n";

// The returning list has the same columns in the same order as kGetEpisodes, so ScanEpisode can
// read both. It also brings back the id that the insert does not supply.
const std::string_view kCreateEpisodes =
    "-- name: CreateEpisodes :one\n"
    "insert into \"episodes\" (tv_show_id, season, episode, released, name, plot, avg_rating, vote_count, air_year,\n"
    "    tt_imdb)\n"
    "values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)\n"
    "returning id, tv_show_id, season, episode, released, name, plot, avg_rating, vote_count, air_year, tt_imdb\n";

const std::string_view kCreateTVShow =
    "-- name: CreateTVShow :one\n"
    "insert into \"tv_show\" (name, tt_imdb, source, start_year, end_year, genres, series_rating, series_votes)\n"
    "values ($1, $2, $3, $4, $5, $6, $7, $8)\n"
    "returning id, name, tt_imdb, popularity, created_at, updated_at, source, start_year, end_year, genres,\n"
    "    series_rating, series_votes\n";

// Both sort keys are integers, so episode 10 comes after episode 2.
const std::string_view kGetEpisodes =
    "-- name: GetEpisodes :many\n"
    "select id, tv_show_id, season, episode, released, name, plot, avg_rating, vote_count, air_year, tt_imdb\n"
    "from \"episodes\"\n"
    "where tv_show_id = $1\n"
    "order by season, episode asc\n";

// The addition happens inside the statement, so concurrent increments add up instead of
// overwriting each other.
const std::string_view kIncreasePopularity =
    "-- name: IncreasePopularity :exec\n"
    "update \"tv_show\" set popularity = popularity + $2\n"
    "where tt_imdb = $1\n";

// An aggregate without group by yields one row even when nothing matches, and its value is then
// NULL, not 0.
const std::string_view kSeasonAverageRating =
    "-- name: SeasonAverageRating :one\n"
    "select avg(avg_rating) from \"episodes\"\n"
    "where tv_show_id = $1 and season = $2 and avg_rating > 0\n";

// percentile_cont interpolates between the two middle values: 7, 8, 9, 10 give 8.5, while 5, 6, 10
// give 6.
const std::string_view kSeasonMedianRating =
    "-- name: SeasonMedianRating :one\n"
    "select percentile_cont(0.5) within group (order by avg_rating) from \"episodes\"\n"
    "where tv_show_id = $1 and season = $2 and avg_rating > 0\n";

const std::string_view kTvShowAverageRating =
    "-- name: TvShowAverageRating :one\n"
    "select avg(avg_rating) from \"episodes\"\n"
    "where tv_show_id = $1 and avg_rating > 0\n";

const std::string_view kTvShowMedianRating =
    "-- name: TvShowMedianRating :one\n"
    "select percentile_cont(0.5) within group (order by avg_rating) from \"episodes\"\n"
    "where tv_show_id = $1 and avg_rating > 0\n";

// With group by, a show without rated episodes gives no rows at all instead of a NULL row, so
// ReadSeasonRatings can scan into plain doubles.
const std::string_view kSeasonRatings =
    "-- name: SeasonRatings :many\n"
    "select season, avg(avg_rating), percentile_cont(0.5) within group (order by avg_rating) from \"episodes\"\n"
    "where tv_show_id = $1 and avg_rating > 0\n"
    "group by season\n"
    "order by season\n";

// The scan targets follow the column order shared by kCheckTVShowExists and kCreateTVShow.
// Nullable texts go through optionals because the record keeps them as plain strings.
platform::Result<TvShow> ReadTvShow(Row row) {
    TvShow s;
    std::optional<std::string> source;  // NULL for shows stored before sources were recorded
    std::optional<std::string> genres;
    std::optional<double> rating;  // a real read exactly as a double, kept as the float it is
    auto st = row.Scan(&s.ID, &s.Name, &s.TtImdb, &s.Popularity, &s.CreatedAt, &s.UpdatedAt, &source, &s.StartYear,
                       &s.EndYear, &genres, &rating, &s.SeriesVotes);
    // On failure the record handed back is the zero record, whatever the scan had filled in.
    if (!st) return std::unexpected(st.error());
    s.Source = std::move(source).value_or("");
    s.Genres = std::move(genres).value_or("");
    if (rating) s.SeriesRating = static_cast<float>(*rating);
    return s;
}

namespace {

// NullIfEmpty sends an empty text as SQL NULL: the columns that a source may not know.
std::optional<std::string_view> NullIfEmpty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // The view points into the caller's string, which has to stay alive until the statement has
    // been sent.
    return std::string_view(text);
}

// A template because a single Row and a Rows cursor both offer Scan. After a failure e may be
// partly filled, so callers return the error and drop the record.
template <class Scanner>
platform::Status ScanEpisode(Scanner& from, Episode& e) {
    std::optional<std::string> ttImdb;
    auto st = from.Scan(&e.ID, &e.TvShowID, &e.Season, &e.Episode, &e.Released, &e.Name, &e.Plot, &e.AvgRating,
                        &e.VoteCount, &e.AirYear, &ttImdb);
    if (st) e.TtImdb = std::move(ttImdb).value_or("");
    return st;
}

}  // namespace

platform::Result<Episode> ReadEpisode(Row row) {
    Episode e;
    if (auto st = ScanEpisode(row, e); !st) return std::unexpected(st.error());
    return e;
}

// Takes the Result of Query as it is, so that a failed query passes through here and callers need
// no check of their own. One unreadable row fails the whole list; no partial list is returned.
platform::Result<std::vector<Episode>> ReadEpisodes(platform::Result<Rows> rows) {
    if (!rows) return std::unexpected(rows.error());
    std::vector<Episode> out;
    out.reserve(static_cast<std::size_t>(rows->RowCount()));
    while (rows->Next()) {
        Episode e;
        if (auto st = ScanEpisode(*rows, e); !st) return std::unexpected(st.error());
        out.push_back(std::move(e));
    }
    // Next also returns false when the cursor breaks off, so without this check a truncated list
    // would look complete.
    if (auto st = rows->Err(); !st) return std::unexpected(st.error());
    return out;
}

// For statistics that must have a value: a plain double cannot take NULL, so an average over no
// rated episode comes back as an error.
platform::Result<double> ReadFloat64(Row row) {
    double v = 0;
    auto st = row.Scan(&v);
    if (!st) return std::unexpected(st.error());
    return v;
}

// Same read as ReadFloat64, but NULL is a successful empty optional, which lets the caller tell
// "no rating" from a failure.
platform::Result<std::optional<double>> ReadOptionalFloat64(Row row) {
    std::optional<double> v;
    auto st = row.Scan(&v);
    if (!st) return std::unexpected(st.error());
    return v;
}

platform::Result<std::vector<SeasonRating>> ReadSeasonRatings(platform::Result<Rows> rows) {
    if (!rows) return std::unexpected(rows.error());
    std::vector<SeasonRating> out;
    while (rows->Next()) {
        SeasonRating r;
        if (auto st = rows->Scan(&r.Season, &r.AvgRating, &r.MedianRating); !st) return std::unexpected(st.error());
        out.push_back(r);
    }
    // As in ReadEpisodes, the end of the loop alone does not prove that every season was read.
    if (auto st = rows->Err(); !st) return std::unexpected(st.error());
    return out;
}

platform::Result<TvShow> Queries::CheckTVShowExists(const Context& ctx, std::string_view ttImdb) const {
    return ReadTvShow(db_->QueryRow(ctx, kCheckTVShowExists, ttImdb));
}

platform::Result<Episode> Queries::CreateEpisodes(const Context& ctx, const CreateEpisodesParams& a) const {
    return ReadEpisode(db_->QueryRow(ctx, kCreateEpisodes, a.TvShowID, a.Season, a.Episode, a.Released, a.Name, a.Plot,
                                     a.AvgRating, a.VoteCount, a.AirYear, NullIfEmpty(a.TtImdb)));
}

platform::Result<TvShow> Queries::CreateTVShow(const Context& ctx, const CreateTVShowParams& a) const {
    return ReadTvShow(db_->QueryRow(ctx, kCreateTVShow, a.Name, a.TtImdb, NullIfEmpty(a.Source), a.StartYear, a.EndYear,
                                    NullIfEmpty(a.Genres), a.SeriesRating, a.SeriesVotes));
}

platform::Result<std::vector<Episode>> Queries::GetEpisodes(const Context& ctx, std::int32_t tvShowID) const {
    return ReadEpisodes(db_->Query(ctx, kGetEpisodes, tvShowID));
}

// The number of updated rows is not looked at, so an id that matches no show still succeeds.
platform::Status Queries::IncreasePopularity(const Context& ctx, std::string_view ttImdb, std::int32_t by) const {
    auto r = db_->Exec(ctx, kIncreasePopularity, ttImdb, by);
    if (!r) return std::unexpected(r.error());
    return {};
}

platform::Result<double> Queries::SeasonAverageRating(const Context& ctx, const SeasonAverageRatingParams& a) const {
    return ReadFloat64(db_->QueryRow(ctx, kSeasonAverageRating, a.TvShowID, a.Season));
}

platform::Result<double> Queries::SeasonMedianRating(const Context& ctx, const SeasonMedianRatingParams& a) const {
    return ReadFloat64(db_->QueryRow(ctx, kSeasonMedianRating, a.TvShowID, a.Season));
}

platform::Result<double> Queries::TvShowAverageRating(const Context& ctx, std::int32_t tvShowID) const {
    return ReadFloat64(db_->QueryRow(ctx, kTvShowAverageRating, tvShowID));
}

platform::Result<double> Queries::TvShowMedianRating(const Context& ctx, std::int32_t tvShowID) const {
    return ReadFloat64(db_->QueryRow(ctx, kTvShowMedianRating, tvShowID));
}

platform::Result<std::vector<SeasonRating>> Queries::SeasonRatings(const Context& ctx, std::int32_t tvShowID) const {
    return ReadSeasonRatings(db_->Query(ctx, kSeasonRatings, tvShowID));
}

}  // namespace showdial::sqlc
