/*
 * Routes each statement on shows to the primary or to a replica that may lag behind it. Writes go
 * through the pool; after a create, the primary's log position is noted for that show. A later
 * page read looks the note up and stays on the primary until the replica has replayed that far, so
 * a reader does not miss a show just stored. Without a read route all of this is skipped and the
 * pool answers.
 */
#include "internal/show/pg_show_store.hpp"

#include <limits>

#include "internal/show/show_channel.hpp"
#include "platform/log/log.hpp"

namespace showdial::show {

// The order of the members matters: rows_ and claims_ are built from pool_, which therefore has to
// be declared before them. claims_ gets only the connection parameters, as it keeps a session
// outside the pool.
PgShowStore::PgShowStore(std::shared_ptr<platform::pg::Pool> pool, std::shared_ptr<platform::pg::ReadRoute> reads,
                         std::chrono::milliseconds keepWrites)
    : pool_(std::move(pool)),
      reads_(std::move(reads)),
      rows_(*pool_),
      recent_(keepWrites),
      claims_(pool_->Config().conn) {}

std::shared_ptr<ShowStore> NewShowStore(std::shared_ptr<platform::pg::Pool> pool,
                                        std::shared_ptr<platform::pg::ReadRoute> reads,
                                        std::chrono::milliseconds keepWrites) {
    return std::make_shared<PgShowStore>(std::move(pool), std::move(reads), keepWrites);
}

// No pending write means the route may choose. Otherwise the pool answers until the replayed
// position has reached the pending one.
platform::pg::DBTX& PgShowStore::ReaderFor(std::optional<std::uint64_t> pending) {
    if (!reads_) return *pool_;
    if (pending && !reads_->ReplayedAtLeast(*pending)) return *pool_;
    return *reads_;
}

platform::Result<std::optional<sqlc::TvShow>> PgShowStore::Lookup(const Context& ctx, std::string_view ttImdb) {
    if (!reads_) return rows_.Lookup(ctx, ttImdb);
    const auto pending = recent_.ForTtid(ttImdb);
    auto found = Rows(ReaderFor(pending)).Lookup(ctx, ttImdb);
    // A write heard of by title id: the show's own reads (by row id) wait for the replica too.
    if (pending && found && *found) recent_.NoteId(ttImdb, (*found)->ID);
    return found;
}

std::expected<CreatedShow, CreateError> PgShowStore::Create(const Context& ctx, const sqlc::CreateTVShowParams& show,
                                                            std::span<const sqlc::CreateEpisodesParams> episodes) {
    // The show:: prefix picks the free function; without it the name would find this method.
    auto created = show::Create(*pool_, ctx, show, episodes);
    if (created) Wrote(created->show.TtImdb, created->show.ID);
    return created;
}

platform::Result<StoredPage> PgShowStore::ReadPage(const Context& ctx, std::int32_t tvShowID) {
    if (!reads_) return rows_.ReadPage(ctx, tvShowID);
    return Rows(ReaderFor(recent_.ForId(tvShowID))).ReadPage(ctx, tvShowID);
}

platform::Result<Figures> PgShowStore::ReadFigures(const Context& ctx, std::int32_t tvShowID) {
    if (!reads_) return rows_.ReadFigures(ctx, tvShowID);
    return Rows(ReaderFor(recent_.ForId(tvShowID))).ReadFigures(ctx, tvShowID);
}

platform::Status PgShowStore::AddPopularity(const Context& ctx, std::string_view ttImdb, std::int32_t by) {
    // Not noted in recent_, so a raised counter alone does not move the show's reads to the
    // primary.
    return rows_.AddPopularity(ctx, ttImdb, by);
}

// Runs under its own deadline of one second, not the caller's, and does nothing without a replica.
// The position is asked for after the write, so it lies at or past it.
void PgShowStore::Wrote(std::string_view ttImdb, std::int32_t tvShowID) {
    if (!reads_ || !reads_->HasReplica()) return;
    auto lsn = reads_->PrimaryLsn(Context::WithTimeout(std::chrono::seconds(1)));
    // Without the position, the primary answers for the whole keeping time.
    if (ttImdb == kAllShows) {
        // Any show may have changed (an import): every read waits for the replica, the search's too.
        reads_->HoldUntilReplayed(lsn ? *lsn : std::numeric_limits<std::uint64_t>::max());
        return;
    }
    recent_.Note(ttImdb, tvShowID, lsn ? *lsn : std::numeric_limits<std::uint64_t>::max());
}

platform::Status PgShowStore::FlushPopularity(const Context& ctx, const PopularityBatch& batch) {
    return rows_.FlushPopularity(ctx, batch);
}

platform::Status PgShowStore::ForgetOldFlushes(const Context& ctx, std::chrono::seconds age) {
    return rows_.ForgetOldFlushes(ctx, age);
}

platform::Status PgShowStore::execTx(const Context& ctx,
                                     const std::function<platform::Status(sqlc::Queries&)>& fn) {
    return InTransaction(*pool_, ctx, [&](platform::pg::Tx& tx) {
        // q is bound to this transaction and ends with the lambda, so fn must not keep a reference
        // to it.
        sqlc::Queries q(tx);
        return fn(q);
    });
}

}  // namespace showdial::show
