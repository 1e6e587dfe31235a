/*
 * Reads and updates stored shows through the named queries. The page reads queue their statements
 * in a batch, send it once and take the results back in the order queued, so the queueing and
 * reading code must change together. Any failed result fails the whole read, and the caller gets
 * no partial page.
 */
#include "internal/repository/pg_show_store.hpp"

namespace showdial::repository {

// Members initialise in declaration order, queries_ before pool_, so the pool is dereferenced
// before the pointer is moved away. The stored pointer then shares ownership of the pool the
// queries run on.
PgShowStore::PgShowStore(std::shared_ptr<platform::pg::Pool> pool)
    : queries_(sqlc::New(*pool)), pool_(std::move(pool)) {}

std::shared_ptr<ShowStore> NewShowStore(std::shared_ptr<platform::pg::Pool> pool) {
    return std::make_shared<PgShowStore>(std::move(pool));
}

// An unknown show is a successful, empty result; only other query failures come back as errors.
platform::Result<std::optional<sqlc::TvShow>> PgShowStore::Lookup(const Context& ctx, std::string_view ttImdb) {
    auto found = queries_.CheckTVShowExists(ctx, ttImdb);
    if (found) return std::optional<sqlc::TvShow>(std::move(*found));
    if (platform::pg::IsNoRows(found.error())) return std::optional<sqlc::TvShow>();
    return std::unexpected(found.error());
}

namespace {

void QueueFigures(platform::pg::Batch& b, std::int32_t tvShowID) {
    b.Queue(sqlc::kTvShowAverageRating, tvShowID);
    b.Queue(sqlc::kTvShowMedianRating, tvShowID);
    b.Queue(sqlc::kSeasonRatings, tvShowID);
}

// Reads average, median and seasons in the order QueueFigures queued them. The optional readers
// let a show without episodes, whose average is NULL, pass as an empty value.
platform::Result<Figures> ReadBatchFigures(platform::pg::BatchResults& r) {
    Figures f;
    auto avg = sqlc::ReadOptionalFloat64(r.QueryRow());
    if (!avg) return std::unexpected(avg.error());
    auto median = sqlc::ReadOptionalFloat64(r.QueryRow());
    if (!median) return std::unexpected(median.error());
    auto seasons = sqlc::ReadSeasonRatings(r.Query());
    if (!seasons) return std::unexpected(seasons.error());
    f.avg = *avg;
    f.median = *median;
    f.seasons = std::move(*seasons);
    return f;
}

}  // namespace

platform::Result<StoredPage> PgShowStore::ReadStoredPage(const Context& ctx, std::int32_t tvShowID) {
    platform::pg::Batch b;
    b.Queue(sqlc::kGetEpisodes, tvShowID);
    QueueFigures(b, tvShowID);
    auto results = queries_.db().SendBatch(ctx, b);
    // The episodes were queued first, so they must be read before the figures.
    auto episodes = sqlc::ReadEpisodes(results.Query());
    if (!episodes) return std::unexpected(episodes.error());
    auto figures = ReadBatchFigures(results);
    if (!figures) return std::unexpected(figures.error());
    return StoredPage{std::move(*episodes), std::move(*figures)};
}

platform::Result<Figures> PgShowStore::ReadFigures(const Context& ctx, std::int32_t tvShowID) {
    platform::pg::Batch b;
    QueueFigures(b, tvShowID);
    auto results = queries_.db().SendBatch(ctx, b);
    return ReadBatchFigures(results);
}

platform::Status PgShowStore::AddPopularity(const Context& ctx, std::string_view ttImdb, std::int32_t by) {
    return queries_.IncreasePopularity(ctx, ttImdb, by);
}

}  // namespace showdial::repository
