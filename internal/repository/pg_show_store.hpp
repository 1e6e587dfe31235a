// PgShowStore: the ShowStore over the connection pool and the named queries. The page reads
// batch their independent statements into one round trip; the create runs in one transaction
// through execTx.
#pragma once

#include <functional>
#include <memory>

#include "internal/repository/show_store.hpp"
#include "internal/sqlc/queries.hpp"
#include "platform/pg/pool.hpp"

namespace showdial::repository {

// The advisory lock that serialises creating one show: the two-key form keeps it apart from
// single-key locks such as the migration runner's.
extern const std::string_view kLockShowForCreate;

class PgShowStore final : public ShowStore {
public:
    explicit PgShowStore(std::shared_ptr<platform::pg::Pool> pool);

    platform::Result<std::optional<sqlc::TvShow>> Lookup(const Context& ctx, std::string_view ttImdb) override;
    std::expected<CreatedShow, CreateError> CreateWithEpisodes(
        const Context& ctx, const sqlc::CreateTVShowParams& show,
        std::span<const sqlc::CreateEpisodesParams> episodes) override;
    platform::Result<StoredPage> ReadStoredPage(const Context& ctx, std::int32_t tvShowID) override;
    platform::Result<Figures> ReadFigures(const Context& ctx, std::int32_t tvShowID) override;
    platform::Status AddPopularity(const Context& ctx, std::string_view ttImdb, std::int32_t by) override;

    const sqlc::Queries& queries() const { return queries_; }

    // execTx runs fn in one transaction over a Queries bound to it: commit when fn succeeds, else
    // roll back. A failed rollback is reported with fn's error as "tx err: %v, rb err: %v".
    // Internal to the package; public for its tests.
    platform::Status execTx(const Context& ctx, const std::function<platform::Status(sqlc::Queries&)>& fn);

private:
    sqlc::Queries queries_;
    std::shared_ptr<platform::pg::Pool> pool_;
};

std::shared_ptr<ShowStore> NewShowStore(std::shared_ptr<platform::pg::Pool> pool);

}  // namespace showdial::repository
