// Rows: every statement on tv_show and episodes, over whichever executor the caller holds: the
// pool (the show page), the refresher's own connection, or a transaction begun on either (a first
// sight's create, a refresh's replace) or by the importer (its swap). No other package writes SQL
// on these two tables; the named queries of internal/sqlc are used where they fit.
//
// A show's episodes are written one way only (the insert of episode_rows.cpp): one statement
// whatever the number of episodes, air_year taken from the air date where the source gave no
// year. A first sight and a refresh feed it arrays; the datasets' update feeds it the imported
// episodes a stored show lacks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/show/front_shows.hpp"
#include "internal/show/show_store.hpp"
#include "internal/show/stored_update.hpp"
#include "internal/sources/source.hpp"
#include "internal/sqlc/models.hpp"
#include "internal/sqlc/queries.hpp"
#include "platform/error/error.hpp"
#include "platform/pg/dbtx.hpp"
#include "platform/pg/tx.hpp"

namespace showdial::show {

// The advisory lock that serialises creating one show: the two-key form keeps it apart from
// single-key locks such as the migration runner's.
extern const std::string_view kLockShowForCreate;
// The refresh's cross-process rule: a session-level advisory lock keyed by the show's title id,
// taken with a try (a refresh that finds it held leaves the show to whoever holds it) and let go
// when the refresh ends; a lost connection lets it go too. Two keys, the first spelling "rfsh",
// so it is apart from the create lock.
extern const std::string_view kTryLockShowForRefresh;
extern const std::string_view kUnlockShowForRefresh;

class Rows {
public:
    explicit Rows(platform::pg::DBTX& db) : db_(db), queries_(db) {}

    // Lookup gives the stored show, nullopt when no show has the id, or the database's error
    // (which must not be taken for "not stored").
    platform::Result<std::optional<sqlc::TvShow>> Lookup(const Context& ctx, std::string_view ttImdb) const;
    // ReadPage reads a stored show's episodes and figures in one round trip.
    platform::Result<StoredPage> ReadPage(const Context& ctx, std::int32_t tvShowID) const;
    platform::Result<Figures> ReadFigures(const Context& ctx, std::int32_t tvShowID) const;
    platform::Status AddPopularity(const Context& ctx, std::string_view ttImdb, std::int32_t by) const;
    // FlushPopularity: the batch's counts in one statement, which also claims the batch's number
    // for its instance (popularity_flushes); a number claimed before adds nothing.
    platform::Status FlushPopularity(const Context& ctx, const PopularityBatch& batch) const;
    // ForgetOldFlushes drops the claims of instances that have written nothing for `age`.
    platform::Status ForgetOldFlushes(const Context& ctx, std::chrono::seconds age) const;

    // NotifyShow tells every instance (the show channel, show_channel.hpp) that the show's rows
    // changed; NotifyAllShows that any may have. Inside a transaction the notice goes out at its
    // commit and not at all on a rollback.
    platform::Status NotifyShow(const Context& ctx, std::string_view ttImdb) const;
    platform::Status NotifyAllShows(const Context& ctx) const;

    // TryLockRefresh takes the show's refresh lock when nobody holds it; false when somebody does.
    // The lock belongs to the session: call it on a connection, not on the pool.
    platform::Result<bool> TryLockRefresh(const Context& ctx, std::string_view ttImdb) const;
    platform::Status UnlockRefresh(const Context& ctx, std::string_view ttImdb) const;
    // StillStale reads the stored row again: true when it exists and was last updated `after` ago
    // or longer, as the database's clock tells.
    platform::Result<bool> StillStale(const Context& ctx, std::int32_t tvShowID, std::chrono::nanoseconds after) const;
    // ReadFrontLists reads the front page's lists, at most `limit` shows each (front_shows.cpp).
    platform::Result<FrontLists> ReadFrontLists(const Context& ctx, int limit) const;
    // DatabaseNow is the database's local timestamp (what updated_at is written in), read as UTC.
    platform::Result<platform::pg::DbTimestamp> DatabaseNow(const Context& ctx) const;

    // The steps below belong inside a transaction the caller has begun on this executor (Create
    // and Replace below begin one themselves).

    // InsertEpisodes stores the episodes under `tvShowID` in one statement and gives them back
    // as stored, in the order given. The parameters' TvShowID is ignored.
    platform::Result<std::vector<sqlc::Episode>> InsertEpisodes(
        const Context& ctx, std::int32_t tvShowID, std::span<const sqlc::CreateEpisodesParams> episodes) const;
    // CreateInTx: the advisory lock keyed by the id, the lookup again, then the show and its
    // episodes; a show found stored meanwhile comes back with its episodes and `existing` set.
    std::expected<CreatedShow, CreateError> CreateInTx(const Context& ctx, const sqlc::CreateTVShowParams& show,
                                                       std::span<const sqlc::CreateEpisodesParams> episodes) const;
    // ReplaceInTx locks the show's row, puts `show`'s episodes in place of the stored ones and
    // raises updated_at (taking the found title and source); popularity and created_at stay.
    platform::Status ReplaceInTx(const Context& ctx, std::int32_t tvShowID, const sources::Show& show) const;
    // UpdateStoredShows is the import's one statement over the stored shows (stored_update.hpp).
    platform::Result<StoredUpdate> UpdateStoredShows(const Context& ctx,
                                                     ImportedTables tables = ImportedTables::Live) const;

    const sqlc::Queries& queries() const { return queries_; }

private:
    platform::pg::DBTX& db_;
    sqlc::Queries queries_;
};

// InTransaction runs fn(Tx&) in a transaction begun on `owner` (a pool or a connection: anything
// with Begin): commit when fn succeeds, else roll back. A failed rollback is reported with fn's
// error as "tx err: %v, rb err: %v". `ran`, when given, tells whether fn was reached.
template <class Owner, class F>
platform::Status InTransaction(Owner& owner, const Context& ctx, F&& fn, bool* ran = nullptr) {
    auto tx = owner.Begin(ctx);
    if (!tx) return std::unexpected(tx.error());
    if (ran) *ran = true;
    platform::Status st = fn(**tx);
    if (st) return (*tx)->Commit(ctx);
    auto rb = (*tx)->Rollback(ctx);
    if (rb) return st;
    // The kind stays fn's: a deadline that ended the work is still a deadline.
    return std::unexpected(
        platform::Retext(st.error(), "tx err: " + st.error().message + ", rb err: " + rb.error().message));
}

// Create stores a first sight whole in a transaction of its own on `owner` (CreateInTx), or
// nothing; the error names the step that failed.
template <class Owner>
std::expected<CreatedShow, CreateError> Create(Owner& owner, const Context& ctx, const sqlc::CreateTVShowParams& show,
                                               std::span<const sqlc::CreateEpisodesParams> episodes) {
    std::optional<std::expected<CreatedShow, CreateError>> inner;
    bool ran = false;
    auto st = InTransaction(
        owner, ctx,
        [&](platform::pg::Tx& tx) -> platform::Status {
            inner = Rows(tx).CreateInTx(ctx, show, episodes);
            if (*inner) return {};
            return std::unexpected(inner->error().error);
        },
        &ran);
    if (st) return std::move(**inner);
    // The begin, a step inside, or the commit after every step went well.
    CreateStep step = CreateStep::Commit;
    if (!ran) {
        step = CreateStep::Begin;
    } else if (inner && !*inner) {
        step = inner->error().step;
    }
    return std::unexpected(CreateError{step, st.error()});
}

// Replace is a refresh's store: ReplaceInTx in a transaction of its own on `owner`.
template <class Owner>
platform::Status Replace(Owner& owner, const Context& ctx, std::int32_t tvShowID, const sources::Show& show) {
    return InTransaction(owner, ctx, [&](platform::pg::Tx& tx) { return Rows(tx).ReplaceInTx(ctx, tvShowID, show); });
}

}  // namespace showdial::show
