// The data map of the "tvshow" view (the layout receives the same map): the keys the page's
// contract names, and the view model under "view".
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "internal/handlers/show_figures.hpp"
#include "internal/sqlc/models.hpp"

namespace showdial::handlers {

struct TvShowPageData {
    std::string_view ttid;
    const sqlc::TvShow* show = nullptr;
    std::span<const sqlc::Episode> episodes;
    std::string episodesJson;  // EncodeEpisodes of `episodes`
    double avgRating = 0;
    double medianRating = 0;
    SeasonMaps seasons;
    std::int32_t totalVotes = 0;
};

nlohmann::json BuildTvShowData(TvShowPageData page);

}  // namespace showdial::handlers
