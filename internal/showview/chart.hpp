// The ratings chart: any series of rated points in groups (a show's seasons, or one season's
// episodes, or another page's shows) drawn in one SVG that fits its box at every width. x
// coordinates are percentages of the plot's width, y coordinates pixels of a fixed height, so the
// plot stretches to its box and its marks stay round.
//
// The page's width is not known when the chart is drawn, so the chart says for each of a fixed
// set of width classes (kChartWidths) what fits there: a group's label is drawn at a width class
// only where it does not overlap the labels before it, and the marks only where they are at least
// kMinMarkStepPx apart; below that each group is drawn as a band of its rated range and its
// average (the stylesheet turns these on and off per width class; "lN" and "pN" classes). Each
// group keeps its least-squares trend line and its average line.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace showdial::showview {

// The smallest viewport width of each width class, and the part of it the plot does not get
// (the page's side padding and the rating axis); the stylesheet's media queries use the same.
inline constexpr std::array<int, 8> kChartWidths{320, 390, 480, 768, 1024, 1280, 1600, 1920};
inline constexpr int kChartChromePx = 80;
inline constexpr int kChartMaxPlotPx = 1920 - kChartChromePx;
inline constexpr double kMinMarkStepPx = 3.2;

struct ChartPoint {
    bool rated = false;
    double rating = 0;
    std::string url;    // where the point leads (the show page: its episode's row, "#e12")
    std::string title;  // short text for its SVG <title> ("S1.E3 · 8.3")
    std::string ref;    // what the page's script finds its details by (a row id)
};

struct ChartGroup {
    std::string label;  // under the plot ("4", "?")
    std::string url;    // the group's own view
    std::string name;   // for people ("Season 4")
    std::vector<ChartPoint> points;
};

struct ChartOptions {
    bool fullScale = false;       // the rating axis runs 1 to 10 rather than the data's own range
    std::optional<double> good;   // points at or above it are marked
    bool alwaysPoints = false;    // draw the marks at every width (one season's view)
};

nlohmann::json BuildChart(std::span<const ChartGroup> groups, const ChartOptions& options = {});

}  // namespace showdial::showview
