// The query layer: one method per named query, each sending its SQL text exactly as written in
// queries.cpp over the executor it was built on (the pool, or an open transaction through WithTx).
// No method logs, wraps or retries: every error of the executor or of reading reaches the caller
// as it is ("no rows in result set" for a show that is not stored; "can't scan into dest[0]:
// cannot scan NULL into *float64" for a statistic over no rated episode).
//
// The statistics count rated episodes only: a rating of 0 means "not rated yet" (the site's
// lowest rating is 1), so such episodes are left out of every average and median, and a season
// without a rated episode has no row in SeasonRatings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/sqlc/models.hpp"
#include "platform/error/error.hpp"
#include "platform/pg/dbtx.hpp"
#include "platform/pg/tx.hpp"

namespace showdial::sqlc {

using platform::pg::Context;
using platform::pg::DBTX;

// The SQL texts, each starting with a comment that names the query and its kind.
extern const std::string_view kCheckTVShowExists;
extern const std::string_view kCreateEpisodes;
extern const std::string_view kCreateTVShow;
extern const std::string_view kGetEpisodes;
extern const std::string_view kIncreasePopularity;
extern const std::string_view kSeasonAverageRating;
extern const std::string_view kSeasonMedianRating;
extern const std::string_view kTvShowAverageRating;
extern const std::string_view kTvShowMedianRating;
// Every season's average and median of one show in one grouped statement, ordered by season.
extern const std::string_view kSeasonRatings;

class Queries {
public:
    explicit Queries(DBTX& db) : db_(&db) {}

    platform::Result<TvShow> CheckTVShowExists(const Context& ctx, std::string_view ttImdb) const;
    platform::Result<Episode> CreateEpisodes(const Context& ctx, const CreateEpisodesParams& arg) const;
    platform::Result<TvShow> CreateTVShow(const Context& ctx, const CreateTVShowParams& arg) const;
    platform::Result<std::vector<Episode>> GetEpisodes(const Context& ctx, std::int32_t tvShowID) const;
    // IncreasePopularity adds `by` (one per page request; several when requests were joined).
    platform::Status IncreasePopularity(const Context& ctx, std::string_view ttImdb, std::int32_t by = 1) const;
    platform::Result<double> SeasonAverageRating(const Context& ctx, const SeasonAverageRatingParams& arg) const;
    platform::Result<double> SeasonMedianRating(const Context& ctx, const SeasonMedianRatingParams& arg) const;
    platform::Result<double> TvShowAverageRating(const Context& ctx, std::int32_t tvShowID) const;
    platform::Result<double> TvShowMedianRating(const Context& ctx, std::int32_t tvShowID) const;
    platform::Result<std::vector<SeasonRating>> SeasonRatings(const Context& ctx, std::int32_t tvShowID) const;

    // WithTx gives a Queries whose calls all run on the transaction's connection.
    Queries WithTx(platform::pg::Tx& tx) const { return Queries(tx); }

    DBTX& db() const { return *db_; }

private:
    DBTX* db_;  // not owned: the pool or transaction outlives the Queries built on it
};

inline Queries New(DBTX& db) { return Queries(db); }

// Readers shared by the single-statement methods and batched callers (the repository's page
// batch): each reads the rows a statement above returns.
platform::Result<TvShow> ReadTvShow(platform::pg::Row row);
platform::Result<Episode> ReadEpisode(platform::pg::Row row);
platform::Result<std::vector<Episode>> ReadEpisodes(platform::Result<platform::pg::Rows> rows);
platform::Result<double> ReadFloat64(platform::pg::Row row);
// ReadOptionalFloat64 reads a statistic that is NULL (empty) when no row qualified.
platform::Result<std::optional<double>> ReadOptionalFloat64(platform::pg::Row row);
platform::Result<std::vector<SeasonRating>> ReadSeasonRatings(platform::Result<platform::pg::Rows> rows);

}  // namespace showdial::sqlc
