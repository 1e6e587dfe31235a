// PgShowStore: the ShowStore over the connection pool, through Rows. The page reads batch their
// independent statements into one round trip; the create runs in one transaction.
//
// With a read route (platform/pg/read_route.hpp) the stored page's reads (lookup, episodes,
// figures) go to the replica while it keeps up; writes, the popularity increment and a first
// sight's claim always go to the primary. A show this process has just written, or has seen
// another process store, is read from the primary until the replica has replayed the write.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "internal/show/recent_writes.hpp"
#include "internal/show/rows.hpp"
#include "internal/show/show_store.hpp"
#include "internal/sqlc/queries.hpp"
#include "platform/pg/pool.hpp"
#include "platform/pg/read_route.hpp"

namespace showdial::show {

// ClaimSession is the one connection that holds this process's first-sight claims (advisory
// locks belong to a session), opened on first use and again after it broke.
class ClaimSession {
public:
    explicit ClaimSession(platform::pg::ConnParams params) : params_(std::move(params)) {}
    // TryClaim takes the show's claim when no session holds it.
    platform::Result<bool> TryClaim(std::string_view ttid, std::string_view instance,
                                    std::chrono::milliseconds timeout);
    void Release(std::string_view ttid, std::chrono::milliseconds timeout);

private:
    const platform::pg::ConnParams params_;
    std::mutex mu_;  // one statement at a time on the session
    std::unique_ptr<platform::pg::Conn> conn_;
};

class PgShowStore final : public ShowStore {
public:
    // `reads` may be null: every read then goes to the pool.
    explicit PgShowStore(std::shared_ptr<platform::pg::Pool> pool,
                         std::shared_ptr<platform::pg::ReadRoute> reads = nullptr,
                         std::chrono::milliseconds keepWrites = std::chrono::milliseconds(5000));

    platform::Result<std::optional<sqlc::TvShow>> Lookup(const Context& ctx, std::string_view ttImdb) override;
    std::expected<CreatedShow, CreateError> Create(const Context& ctx, const sqlc::CreateTVShowParams& show,
                                                   std::span<const sqlc::CreateEpisodesParams> episodes) override;
    platform::Result<StoredPage> ReadPage(const Context& ctx, std::int32_t tvShowID) override;
    platform::Result<Figures> ReadFigures(const Context& ctx, std::int32_t tvShowID) override;
    platform::Status AddPopularity(const Context& ctx, std::string_view ttImdb, std::int32_t by) override;
    FirstSightClaim ClaimFirstSight(std::string_view ttImdb, const ClaimOptions& options) override;
    void Wrote(std::string_view ttImdb, std::int32_t tvShowID) override;
    platform::Status FlushPopularity(const Context& ctx, const PopularityBatch& batch) override;
    platform::Status ForgetOldFlushes(const Context& ctx, std::chrono::seconds age) override;

    const sqlc::Queries& queries() const { return rows_.queries(); }

    // execTx runs fn in one transaction over a Queries bound to it (InTransaction). Internal to
    // the package; public for its tests.
    platform::Status execTx(const Context& ctx, const std::function<platform::Status(sqlc::Queries&)>& fn);

private:
    // The executor a read of a show goes to: the route, unless a write of it is not replayed yet.
    platform::pg::DBTX& ReaderFor(std::optional<std::uint64_t> pending);

    std::shared_ptr<platform::pg::Pool> pool_;
    std::shared_ptr<platform::pg::ReadRoute> reads_;
    Rows rows_;
    RecentWrites recent_;
    ClaimSession claims_;
};

std::shared_ptr<ShowStore> NewShowStore(std::shared_ptr<platform::pg::Pool> pool,
                                        std::shared_ptr<platform::pg::ReadRoute> reads = nullptr,
                                        std::chrono::milliseconds keepWrites = std::chrono::milliseconds(5000));

}  // namespace showdial::show
