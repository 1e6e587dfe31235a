// The reads, the popularity and the refresh's locks: see rows.hpp.
#include "internal/show/rows.hpp"

#include "platform/pg/result.hpp"

namespace showdial::show {

// hashtext gives a 32-bit key, so two title ids can collide; their creates then merely wait for
// each other. The lock ends with the transaction, so it has no unlock statement.
const std::string_view kLockShowForCreate = "select pg_advisory_xact_lock(1953723749, hashtext($1))";
// The first number must match the one in the unlock below. Session-level locks stack: a session
// that takes one twice gets true both times and must unlock twice.
const std::string_view kTryLockShowForRefresh = "select pg_try_advisory_lock(1919316840, hashtext($1))";
const std::string_view kUnlockShowForRefresh = "select pg_advisory_unlock(1919316840, hashtext($1))";

namespace {

// The age is judged inside the database, so this process's clock plays no part. A row updated
// exactly $2 microseconds ago is already stale.
constexpr std::string_view kShowIsStale = R"SQL(-- name: ShowIsStale :one
select updated_at <= localtimestamp - $2::bigint * interval '1 microsecond' from tv_show where id = $1)SQL";

// Inside a transaction localtimestamp stays at the transaction's start, so repeated reads there
// give the same value.
constexpr std::string_view kDatabaseNow = "select localtimestamp";

// ReadBatchFigures must read in the order queued here; change both together, since results are
// matched by position alone.
void QueueFigures(platform::pg::Batch& b, std::int32_t tvShowID) {
    b.Queue(sqlc::kTvShowAverageRating, tvShowID);
    b.Queue(sqlc::kTvShowMedianRating, tvShowID);
    b.Queue(sqlc::kSeasonRatings, tvShowID);
}

// Expects the next three unread results to be the figures, so a caller that queued other
// statements first, as ReadPage does with the episodes, must have read theirs.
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

platform::Result<std::optional<sqlc::TvShow>> Rows::Lookup(const Context& ctx, std::string_view ttImdb) const {
    auto found = queries_.CheckTVShowExists(ctx, ttImdb);
    if (found) return std::optional<sqlc::TvShow>(std::move(*found));
    if (platform::pg::IsNoRows(found.error())) return std::optional<sqlc::TvShow>();
    return std::unexpected(found.error());
}

platform::Result<StoredPage> Rows::ReadPage(const Context& ctx, std::int32_t tvShowID) const {
    platform::pg::Batch b;
    b.Queue(sqlc::kGetEpisodes, tvShowID);
    QueueFigures(b, tvShowID);
    auto results = db_.SendBatch(ctx, b);
    auto episodes = sqlc::ReadEpisodes(results.Query());
    if (!episodes) return std::unexpected(episodes.error());
    auto figures = ReadBatchFigures(results);
    if (!figures) return std::unexpected(figures.error());
    return StoredPage{std::move(*episodes), std::move(*figures)};
}

platform::Result<Figures> Rows::ReadFigures(const Context& ctx, std::int32_t tvShowID) const {
    platform::pg::Batch b;
    QueueFigures(b, tvShowID);
    auto results = db_.SendBatch(ctx, b);
    return ReadBatchFigures(results);
}

platform::Status Rows::AddPopularity(const Context& ctx, std::string_view ttImdb, std::int32_t by) const {
    return queries_.IncreasePopularity(ctx, ttImdb, by);
}

platform::Result<bool> Rows::TryLockRefresh(const Context& ctx, std::string_view ttImdb) const {
    bool got = false;
    if (auto st = db_.QueryRow(ctx, kTryLockShowForRefresh, ttImdb).Scan(&got); !st) return std::unexpected(st.error());
    return got;
}

// Must run on the session that took the lock; on another one Postgres returns false and the lock
// stays held. That false lands in `was` and is not reported: the status covers just the query
// itself.
platform::Status Rows::UnlockRefresh(const Context& ctx, std::string_view ttImdb) const {
    bool was = false;
    return db_.QueryRow(ctx, kUnlockShowForRefresh, ttImdb).Scan(&was);
}

platform::Result<bool> Rows::StillStale(const Context& ctx, std::int32_t tvShowID,
                                        std::chrono::nanoseconds after) const {
    bool stale = false;
    // Postgres timestamps resolve to microseconds, and the cast cuts off the rest: 1500 ns becomes
    // 1.
    const std::int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(after).count();
    auto st = db_.QueryRow(ctx, kShowIsStale, tvShowID, micros).Scan(&stale);
    if (!st) {
        // A show that is no longer stored has nothing to refresh, so a missing row reads as not
        // stale rather than as a failure.
        if (platform::pg::IsNoRows(st.error())) return false;
        return std::unexpected(st.error());
    }
    return stale;
}

platform::Result<platform::pg::DbTimestamp> Rows::DatabaseNow(const Context& ctx) const {
    platform::pg::DbTimestamp now;
    if (auto st = db_.QueryRow(ctx, kDatabaseNow).Scan(&now); !st) return std::unexpected(st.error());
    return now;
}

}  // namespace showdial::show
