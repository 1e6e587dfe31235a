// Pieces of the compare page's model shared by its builders (compare.cpp, compare_chart.cpp);
// not used outside this package.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "internal/showview/compare.hpp"

namespace showdial::showview::detail {

// The episodes of a show in air order: numbered seasons ascending, then those without a season.
std::vector<const sqlc::Episode*> AirOrder(std::span<const sqlc::Episode> episodes);

// IMDb has no rating 0: a stored 0 means the episode carried none.
inline bool Rated(const sqlc::Episode& e) { return e.AvgRating > 0; }

// KeyMark is the path of a show's mark in the legend's 12 x 12 box.
std::string KeyMark(std::size_t shape);

// BuildCompareChart is the chart of both modes (the page shows the one asked for, the script
// switches): axis, ticks, and per show its marks and trend lines.
nlohmann::json BuildCompareChart(std::span<const CompareEntry> entries);

}  // namespace showdial::showview::detail
