// PgShowStore: the ShowStore over the connection pool, through Rows. The page reads batch their
// independent statements into one round trip; the create runs in one transaction.
#pragma once

#include <functional>
#include <memory>

#include "internal/show/rows.hpp"
#include "internal/show/show_store.hpp"
#include "internal/sqlc/queries.hpp"
#include "platform/pg/pool.hpp"

namespace showdial::show {

class PgShowStore final : public ShowStore {
public:
    explicit PgShowStore(std::shared_ptr<platform::pg::Pool> pool);

    platform::Result<std::optional<sqlc::TvShow>> Lookup(const Context& ctx, std::string_view ttImdb) override;
    std::expected<CreatedShow, CreateError> Create(const Context& ctx, const sqlc::CreateTVShowParams& show,
                                                   std::span<const sqlc::CreateEpisodesParams> episodes) override;
    platform::Result<StoredPage> ReadPage(const Context& ctx, std::int32_t tvShowID) override;
    platform::Result<Figures> ReadFigures(const Context& ctx, std::int32_t tvShowID) override;
    platform::Status AddPopularity(const Context& ctx, std::string_view ttImdb, std::int32_t by) override;
    platform::Status FlushPopularity(const Context& ctx, const PopularityBatch& batch) override;

    const sqlc::Queries& queries() const { return rows_.queries(); }

    // execTx runs fn in one transaction over a Queries bound to it (InTransaction). Internal to
    // the package; public for its tests.
    platform::Status execTx(const Context& ctx, const std::function<platform::Status(sqlc::Queries&)>& fn);

private:
    std::shared_ptr<platform::pg::Pool> pool_;
    Rows rows_;
};

std::shared_ptr<ShowStore> NewShowStore(std::shared_ptr<platform::pg::Pool> pool);

}  // namespace showdial::show
