// pgxRepository: ExtendedQuerier over the connection pool. The named queries run over the pool as
// they are; the transactional create runs through execTx; the page reads batch their independent
// statements into one round trip.
#pragma once

#include <functional>
#include <memory>

#include "internal/app/app.hpp"
#include "internal/repository/querier.hpp"
#include "internal/sqlc/queries.hpp"
#include "platform/pg/pool.hpp"

namespace showdial::repository {

// The advisory lock that serialises creating one show: the two-key form keeps it apart from
// single-key locks such as the migration runner's.
extern const std::string_view kLockShowForCreate;

class pgxRepository final : public ExtendedQuerier {
public:
    pgxRepository(std::shared_ptr<platform::pg::Pool> pool, std::shared_ptr<const app::ExtendedApp> app);

    platform::Result<sqlc::TvShow> CheckTVShowExists(const Context& ctx, std::string_view ttImdb) override;
    platform::Result<sqlc::Episode> CreateEpisodes(const Context& ctx, const sqlc::CreateEpisodesParams& arg) override;
    platform::Result<sqlc::TvShow> CreateTVShow(const Context& ctx, const sqlc::CreateTVShowParams& arg) override;
    std::expected<CreatedShow, CreateError> CreateTvShowWithEpisodesTX(
        const Context& ctx, const sqlc::CreateTVShowParams& arg,
        std::span<const sqlc::CreateEpisodesParams> episodes) override;
    platform::Result<std::vector<sqlc::Episode>> GetEpisodes(const Context& ctx, std::int32_t tvShowID) override;
    platform::Status IncreasePopularity(const Context& ctx, std::string_view ttImdb) override;
    platform::Result<double> SeasonAverageRating(const Context& ctx, const sqlc::SeasonAverageRatingParams& arg) override;
    platform::Result<double> SeasonMedianRating(const Context& ctx, const sqlc::SeasonMedianRatingParams& arg) override;
    platform::Result<double> TvShowAverageRating(const Context& ctx, std::int32_t tvShowID) override;
    platform::Result<double> TvShowMedianRating(const Context& ctx, std::int32_t tvShowID) override;
    platform::Result<std::vector<sqlc::SeasonRating>> SeasonRatings(const Context& ctx, std::int32_t tvShowID) override;
    ShowFigures GetShowFigures(const Context& ctx, std::int32_t tvShowID) override;
    StoredShowPage GetStoredShowPage(const Context& ctx, const sqlc::TvShow& show) override;

    sqlc::Queries WithTx(platform::pg::Tx& tx) const { return queries_.WithTx(tx); }

    // execTx runs fn in one transaction over a Queries bound to it: commit when fn succeeds, else
    // roll back. A failed rollback is reported with fn's error as "tx err: %v, rb err: %v".
    // Internal to the package; public for its tests.
    platform::Status execTx(const Context& ctx, const std::function<platform::Status(sqlc::Queries&)>& fn);

private:
    sqlc::Queries queries_;
    std::shared_ptr<platform::pg::Pool> pool_;
    std::shared_ptr<const app::ExtendedApp> app_;  // kept for the handlers' sake; nothing here reads it
};

std::shared_ptr<ExtendedQuerier> NewPGXRepo(std::shared_ptr<platform::pg::Pool> pool,
                                            std::shared_ptr<const app::ExtendedApp> app);

}  // namespace showdial::repository
