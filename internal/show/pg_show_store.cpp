#include "internal/show/pg_show_store.hpp"

namespace showdial::show {

PgShowStore::PgShowStore(std::shared_ptr<platform::pg::Pool> pool) : pool_(std::move(pool)), rows_(*pool_) {}

std::shared_ptr<ShowStore> NewShowStore(std::shared_ptr<platform::pg::Pool> pool) {
    return std::make_shared<PgShowStore>(std::move(pool));
}

platform::Result<std::optional<sqlc::TvShow>> PgShowStore::Lookup(const Context& ctx, std::string_view ttImdb) {
    return rows_.Lookup(ctx, ttImdb);
}

std::expected<CreatedShow, CreateError> PgShowStore::Create(const Context& ctx, const sqlc::CreateTVShowParams& show,
                                                            std::span<const sqlc::CreateEpisodesParams> episodes) {
    return show::Create(*pool_, ctx, show, episodes);
}

platform::Result<StoredPage> PgShowStore::ReadPage(const Context& ctx, std::int32_t tvShowID) {
    return rows_.ReadPage(ctx, tvShowID);
}

platform::Result<Figures> PgShowStore::ReadFigures(const Context& ctx, std::int32_t tvShowID) {
    return rows_.ReadFigures(ctx, tvShowID);
}

platform::Status PgShowStore::AddPopularity(const Context& ctx, std::string_view ttImdb, std::int32_t by) {
    return rows_.AddPopularity(ctx, ttImdb, by);
}

platform::Status PgShowStore::FlushPopularity(const Context& ctx, const PopularityBatch& batch) {
    return rows_.FlushPopularity(ctx, batch);
}

platform::Status PgShowStore::execTx(const Context& ctx,
                                     const std::function<platform::Status(sqlc::Queries&)>& fn) {
    return InTransaction(*pool_, ctx, [&](platform::pg::Tx& tx) {
        sqlc::Queries q(tx);
        return fn(q);
    });
}

}  // namespace showdial::show
