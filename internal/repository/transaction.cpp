/*
 * Runs work in a database transaction and builds the creation of a show with its episodes on top
 * of it. The creation takes a lock for the title id, looks the show up again, and inserts only if
 * it is still absent. A step variable moves along with the work, so that a failure can be reported
 * with the stage it came from.
 */
#include <optional>

#include "internal/repository/pg_show_store.hpp"

namespace showdial::repository {

// The lock lasts until the transaction ends, by commit or rollback, so no unlock is needed. Two
// ids with the same hash merely wait for each other.
const std::string_view kLockShowForCreate = "select pg_advisory_xact_lock(1953723749, hashtext($1))";

platform::Status PgShowStore::execTx(const Context& ctx, const std::function<platform::Status(sqlc::Queries&)>& fn) {
    auto tx = pool_->Begin(ctx);
    if (!tx) return std::unexpected(tx.error());
    sqlc::Queries q = queries_.WithTx(**tx);
    auto st = fn(q);
    if (st) return (*tx)->Commit(ctx);
    auto rb = (*tx)->Rollback(ctx);
    if (rb) return st;
    return std::unexpected(
        platform::Retext(st.error(), "tx err: " + st.error().message + ", rb err: " + rb.error().message));
}

std::expected<CreatedShow, CreateError> PgShowStore::CreateWithEpisodes(
    const Context& ctx, const sqlc::CreateTVShowParams& arg, std::span<const sqlc::CreateEpisodesParams> episodes) {
    CreatedShow out;
    // These flags tell failures outside the callback from those inside it: ran stays false if the
    // transaction never began, and done is set only just before a successful return.
    bool ran = false, done = false;
    CreateStep step = CreateStep::Begin;
    auto st = execTx(ctx, [&](sqlc::Queries& q) -> platform::Status {
        ran = true;
        // Whoever holds the lock for this id is creating it; once we have it, a show stored by
        // them is visible to our next statement.
        step = CreateStep::Lock;
        if (auto r = q.db().Exec(ctx, kLockShowForCreate, arg.TtImdb); !r) return std::unexpected(r.error());
        step = CreateStep::Lookup;
        auto existing = q.CheckTVShowExists(ctx, arg.TtImdb);
        if (existing) {
            auto stored = q.GetEpisodes(ctx, existing->ID);
            if (!stored) return std::unexpected(stored.error());
            out.show = std::move(*existing);
            out.episodes = std::move(*stored);
            out.existing = true;
            done = true;
            // Success here commits a transaction that inserted nothing, which also releases the
            // lock.
            return {};
        }
        if (!platform::pg::IsNoRows(existing.error())) return std::unexpected(existing.error());

        step = CreateStep::CreateTvShow;
        auto show = q.CreateTVShow(ctx, arg);
        if (!show) return std::unexpected(show.error());
        out.show = std::move(*show);
        step = CreateStep::CreateEpisodes;
        out.episodes.reserve(episodes.size());
        for (const sqlc::CreateEpisodesParams& e : episodes) {
            sqlc::CreateEpisodesParams p = e;
            p.TvShowID = out.show.ID;
            auto stored = q.CreateEpisodes(ctx, p);
            if (!stored) return std::unexpected(stored.error());
            out.episodes.push_back(std::move(*stored));
        }
        done = true;
        return {};
    });
    if (st) return out;
    // If the callback finished, step still reads CreateEpisodes or Lookup, yet the error can only
    // come from the commit, so it is overridden. A failed insert leaves done false and keeps its
    // own step.
    if (!ran)
        step = CreateStep::Begin;
    else if (done)
        step = CreateStep::Commit;
    return std::unexpected(CreateError{step, st.error()});
}

}  // namespace showdial::repository
