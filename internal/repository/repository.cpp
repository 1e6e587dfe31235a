/*
 * Passes each single-statement call straight to the named queries, which run over the pool outside
 * any explicit transaction. Nothing is added on the way: results and errors come back as the query
 * layer gives them, so a caller that needs several writes to stand or fall together must use the
 * transactional create or execTx instead.
 */
#include "internal/repository/repository.hpp"

namespace showdial::repository {

// The members are built in the order they are declared, so queries_ reads *pool before pool_ takes
// the pointer over; declaring pool_ first would break this.
pgxRepository::pgxRepository(std::shared_ptr<platform::pg::Pool> pool, std::shared_ptr<const app::ExtendedApp> app)
    : queries_(sqlc::New(*pool)), pool_(std::move(pool)), app_(std::move(app)) {}

// Callers get the interface, and the repository shares ownership of the pool and the app.
std::shared_ptr<ExtendedQuerier> NewPGXRepo(std::shared_ptr<platform::pg::Pool> pool,
                                            std::shared_ptr<const app::ExtendedApp> app) {
    return std::make_shared<pgxRepository>(std::move(pool), std::move(app));
}

platform::Result<sqlc::TvShow> pgxRepository::CheckTVShowExists(const Context& ctx, std::string_view ttImdb) {
    return queries_.CheckTVShowExists(ctx, ttImdb);
}

// Stores one episode on its own; unlike in the transactional create, arg's show id is passed on as
// given.
platform::Result<sqlc::Episode> pgxRepository::CreateEpisodes(const Context& ctx,
                                                              const sqlc::CreateEpisodesParams& arg) {
    return queries_.CreateEpisodes(ctx, arg);
}

platform::Result<sqlc::TvShow> pgxRepository::CreateTVShow(const Context& ctx, const sqlc::CreateTVShowParams& arg) {
    return queries_.CreateTVShow(ctx, arg);
}

platform::Result<std::vector<sqlc::Episode>> pgxRepository::GetEpisodes(const Context& ctx, std::int32_t tvShowID) {
    return queries_.GetEpisodes(ctx, tvShowID);
}

// Unlike the batched page read, this raises the counter without reading any episodes first.
platform::Status pgxRepository::IncreasePopularity(const Context& ctx, std::string_view ttImdb) {
    return queries_.IncreasePopularity(ctx, ttImdb);
}

platform::Result<double> pgxRepository::SeasonAverageRating(const Context& ctx,
                                                            const sqlc::SeasonAverageRatingParams& arg) {
    return queries_.SeasonAverageRating(ctx, arg);
}

platform::Result<double> pgxRepository::SeasonMedianRating(const Context& ctx,
                                                           const sqlc::SeasonMedianRatingParams& arg) {
    return queries_.SeasonMedianRating(ctx, arg);
}

platform::Result<double> pgxRepository::TvShowAverageRating(const Context& ctx, std::int32_t tvShowID) {
    return queries_.TvShowAverageRating(ctx, tvShowID);
}

platform::Result<double> pgxRepository::TvShowMedianRating(const Context& ctx, std::int32_t tvShowID) {
    return queries_.TvShowMedianRating(ctx, tvShowID);
}

platform::Result<std::vector<sqlc::SeasonRating>> pgxRepository::SeasonRatings(const Context& ctx,
                                                                               std::int32_t tvShowID) {
    return queries_.SeasonRatings(ctx, tvShowID);
}

}  // namespace showdial::repository
