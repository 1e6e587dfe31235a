// The storage interface the handlers hold: every named query, the transactional create of a show
// with its episodes, and two batched reads for the show page that send their independent
// statements in one round trip.
//
// CreateTvShowWithEpisodesTX stores a show and its episodes in one transaction, or nothing. Inside
// the transaction it takes a transaction-level advisory lock keyed by the show's IMDb id and looks
// the show up again, so concurrent first sights (in any number of processes) store it once: a
// caller that finds the show already stored gets that show and its episodes back, with
// `existing` set, and inserts nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "internal/sqlc/models.hpp"
#include "platform/error/error.hpp"
#include "platform/pg/context.hpp"

namespace showdial::repository {

using platform::pg::Context;

// Which step of CreateTvShowWithEpisodesTX failed; the show page logs "failed to create tv show"
// for every kind but CreateEpisodes, for which it logs "failed to create episodes".
enum class CreateStep { Begin, Lock, Lookup, CreateTvShow, CreateEpisodes, Commit };

struct CreateError {
    CreateStep step;
    platform::Error error;  // "tx err: %v, rb err: %v" when the rollback failed too
};

struct CreatedShow {
    sqlc::TvShow show;
    std::vector<sqlc::Episode> episodes;  // in the order given (or, when existing, as stored)
    bool existing = false;                // another caller had stored the show first
};

// ShowFigures are the show's statistics: each may fail on its own (a show without episodes has no
// average or median: "can't scan into dest[0]: cannot scan NULL into *float64").
struct ShowFigures {
    platform::Result<double> avg = 0.0;
    platform::Result<double> median = 0.0;
    platform::Result<std::vector<sqlc::SeasonRating>> seasons = std::vector<sqlc::SeasonRating>{};
};

// StoredShowPage is what the page of a stored show reads: its episodes in season and episode
// order, the result of raising its popularity, and its figures.
struct StoredShowPage {
    platform::Result<std::vector<sqlc::Episode>> episodes = std::vector<sqlc::Episode>{};
    platform::Status popularity;
    ShowFigures figures;
};

class ExtendedQuerier {
public:
    virtual ~ExtendedQuerier() = default;

    virtual platform::Result<sqlc::TvShow> CheckTVShowExists(const Context& ctx, std::string_view ttImdb) = 0;
    virtual platform::Result<sqlc::Episode> CreateEpisodes(const Context& ctx,
                                                           const sqlc::CreateEpisodesParams& arg) = 0;
    virtual platform::Result<sqlc::TvShow> CreateTVShow(const Context& ctx, const sqlc::CreateTVShowParams& arg) = 0;
    // The episodes' TvShowID is ignored: each is stored under the new show's id.
    virtual std::expected<CreatedShow, CreateError> CreateTvShowWithEpisodesTX(
        const Context& ctx, const sqlc::CreateTVShowParams& arg, std::span<const sqlc::CreateEpisodesParams> episodes) = 0;
    virtual platform::Result<std::vector<sqlc::Episode>> GetEpisodes(const Context& ctx, std::int32_t tvShowID) = 0;
    virtual platform::Status IncreasePopularity(const Context& ctx, std::string_view ttImdb) = 0;
    virtual platform::Result<double> SeasonAverageRating(const Context& ctx,
                                                         const sqlc::SeasonAverageRatingParams& arg) = 0;
    virtual platform::Result<double> SeasonMedianRating(const Context& ctx,
                                                        const sqlc::SeasonMedianRatingParams& arg) = 0;
    virtual platform::Result<double> TvShowAverageRating(const Context& ctx, std::int32_t tvShowID) = 0;
    virtual platform::Result<double> TvShowMedianRating(const Context& ctx, std::int32_t tvShowID) = 0;

    // Every season's average and median in one grouped statement.
    virtual platform::Result<std::vector<sqlc::SeasonRating>> SeasonRatings(const Context& ctx,
                                                                            std::int32_t tvShowID) = 0;
    // GetShowFigures sends average, median and season figures in one round trip.
    virtual ShowFigures GetShowFigures(const Context& ctx, std::int32_t tvShowID) = 0;
    // GetStoredShowPage sends GetEpisodes, the figures and IncreasePopularity (last) in one round
    // trip. When the episode read fails the popularity is not raised.
    virtual StoredShowPage GetStoredShowPage(const Context& ctx, const sqlc::TvShow& show) = 0;
};

}  // namespace showdial::repository
