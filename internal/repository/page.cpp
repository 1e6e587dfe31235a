#include "internal/repository/repository.hpp"

namespace showdial::repository {

namespace {

void QueueFigures(platform::pg::Batch& b, std::int32_t tvShowID) {
    b.Queue(sqlc::kTvShowAverageRating, tvShowID);
    b.Queue(sqlc::kTvShowMedianRating, tvShowID);
    b.Queue(sqlc::kSeasonRatings, tvShowID);
}

ShowFigures ReadFigures(platform::pg::BatchResults& r) {
    ShowFigures f;
    f.avg = sqlc::ReadFloat64(r.QueryRow());
    f.median = sqlc::ReadFloat64(r.QueryRow());
    f.seasons = sqlc::ReadSeasonRatings(r.Query());
    return f;
}

}  // namespace

ShowFigures pgxRepository::GetShowFigures(const Context& ctx, std::int32_t tvShowID) {
    platform::pg::Batch b;
    QueueFigures(b, tvShowID);
    auto results = queries_.db().SendBatch(ctx, b);
    return ReadFigures(results);
}

StoredShowPage pgxRepository::GetStoredShowPage(const Context& ctx, const sqlc::TvShow& show) {
    // The batch runs as one implicit transaction that stops at the first failure: with the episode
    // read first and the update last, a failed read leaves the counter alone, and a failed update
    // cannot spoil the figures.
    platform::pg::Batch b;
    b.Queue(sqlc::kGetEpisodes, show.ID);
    QueueFigures(b, show.ID);
    b.Queue(sqlc::kIncreasePopularity, show.TtImdb);
    auto results = queries_.db().SendBatch(ctx, b);
    StoredShowPage page;
    page.episodes = sqlc::ReadEpisodes(results.Query());
    page.figures = ReadFigures(results);
    auto updated = results.Exec();
    if (!updated) page.popularity = std::unexpected(updated.error());
    return page;
}

}  // namespace showdial::repository
