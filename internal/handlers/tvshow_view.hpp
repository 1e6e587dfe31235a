// The view model of the show page: everything the "tvshow" template draws, computed here so the
// template only iterates and inserts. It holds the headline figures, a seasons x episodes heatmap
// with a row of season averages, an SVG chart of every episode in air order (coordinates, season
// colours, per-season trend and average lines), the best and worst five episodes, and for every
// episode its tooltip text and the address of its season's page on IMDb. Numbers are formatted
// strings; an episode without a rating (stored as 0) is drawn empty, never as 0.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "internal/sqlc/models.hpp"

namespace showdial::handlers {

struct ShowSummary {
    std::string_view ttid;
    std::string_view name;
    double avg_rating = 0;
    double median_rating = 0;
    std::int64_t total_votes = 0;
};

nlohmann::json BuildTvShowView(const ShowSummary& show, std::span<const sqlc::Episode> episodes);

// ShowURL and SeasonURL address the show and one season's episode list on IMDb; the identifier is
// percent-encoded as a path segment, since any text may arrive as one.
std::string ShowURL(std::string_view ttid);
std::string SeasonURL(std::string_view ttid, std::int32_t season);

// FormatCount writes an integer with thousands separators: 1234567 -> "1,234,567".
std::string FormatCount(std::int64_t n);

// FormatFixed writes a number with a fixed count of decimals: (8.25, 1) -> "8.3".
std::string FormatFixed(double value, int decimals);

}  // namespace showdial::handlers
