// The data map of the "tvshow" view (the layout receives the same map): the keys the page's
// contract names, the page's description for the layout's head ("Description"), and the view
// model under "view". BuildTvShowData is pure, like the view model it holds.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/showview/figures.hpp"
#include "internal/showview/view.hpp"
#include "internal/sqlc/models.hpp"

namespace showdial::showview {

struct TvShowPageData {
    std::string_view ttid;
    const sqlc::TvShow* show = nullptr;  // its UpdatedAt and Source appear on the page
    std::span<const sqlc::Episode> episodes;
    std::string episodesJson;  // EncodeEpisodes of `episodes`
    // Over the rated episodes; empty when none is rated (the page then says "no ratings yet" and
    // the #show-stats attributes are empty).
    std::optional<double> avgRating;
    std::optional<double> medianRating;
    SeasonMaps seasons;
    std::int32_t totalVotes = 0;
};

nlohmann::json BuildTvShowData(TvShowPageData page);

// The figures of a show that its views need beside the episodes.
struct ShowFigures {
    std::optional<double> avg;
    std::optional<double> median;
    std::int64_t totalVotes = 0;
};

// ShowViewOf is the view model ("view" of the data map) of a stored show with these options;
// SeasonViewOf the view of one of its seasons, nothing when it has no such season.
nlohmann::json ShowViewOf(const sqlc::TvShow& show, std::span<const sqlc::Episode> episodes,
                          const ShowFigures& figures, const ViewOptions& options = {});
std::optional<nlohmann::json> SeasonViewOf(const sqlc::TvShow& show, std::span<const sqlc::Episode> episodes,
                                           std::int32_t season, const ViewOptions& options = {});

}  // namespace showdial::showview
