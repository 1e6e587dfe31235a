// The ratings chart: every episode in air order on the x axis, its rating on the y axis, in an SVG
// coordinate box of kWidth x kHeight user units. Seasons alternate between two colour classes; each
// season gets its least-squares trend line and its average line over its own span, and holds its
// own points (they share the season's colour and link). The y range fits the ratings (whole
// points, at least two apart, within 0 to 10).
#include <algorithm>
#include <cmath>

#include "internal/handlers/tvshow_view.hpp"
#include "internal/handlers/tvshow_view_parts.hpp"

namespace showdial::handlers::detail {
namespace {

constexpr double kWidth = 960, kHeight = 320;
constexpr double kLeft = 36, kRight = 10, kTop = 12, kBottom = 30;
constexpr double kPlotWidth = kWidth - kLeft - kRight, kPlotHeight = kHeight - kTop - kBottom;

std::string Num(double v) { return FormatFixed(v, 1); }

// SVG y grows downwards, so `hi` maps to kTop and `lo` to the plot's bottom: in a range of 6 to 9,
// 9 gives 12, 7.5 gives 151 and 6 gives 290. `hi` must stay above `lo`, or Y divides by zero.
struct Range {
    double lo = 0, hi = 10;
    double Y(double rating) const { return kTop + (hi - rating) / (hi - lo) * kPlotHeight; }
};

Range FitRange(const std::vector<EpisodeInfo>& ordered) {
    // Started the wrong way round, so that `lo > hi` after the loop means no episode is rated.
    double lo = 10, hi = 0;
    for (const auto& info : ordered) {
        if (!info.rated) continue;
        lo = std::min(lo, info.rating);
        hi = std::max(hi, info.rating);
    }
    if (lo > hi) return {0, 10};
    // The margins keep points off the plot's edges where the 0 to 10 limits allow: ratings 7.0 to
    // 8.0 give 6 to 9.
    Range r{std::max(0.0, std::floor(lo - 0.3)), std::min(10.0, std::ceil(hi + 0.2))};
    // Widens downwards first, and upwards only from 0: a lone 10 gives 9 to 10, then 8 to 10; a
    // lone 0 gives 0 to 1, then 0 to 2.
    while (r.hi - r.lo < 2) {
        if (r.lo > 0) {
            r.lo -= 1;
        } else {
            r.hi += 1;
        }
    }
    return r;
}

// Running sums for a least-squares line, so no points are stored. Mean and At divide by `count`
// and need at least one point. For (0,7), (1,8), (2,9) the slope is (3*26 - 3*24) / (3*5 - 3*3) =
// 1 and At(0) is 7.
struct Fit {
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    void Add(double x, double y) { sx += x, sy += y, sxx += x * x, sxy += x * y, count += 1; }
    double Mean() const { return sy / count; }
    double Slope() const {
        const double denom = count * sxx - sx * sx;
        // The denominator is 0 when all x are equal, as with a single point; the line is then flat
        // at the mean.
        return denom != 0 ? (count * sxy - sx * sy) / denom : 0;
    }
    double At(double x) const { return (sy - Slope() * sx) / count + Slope() * x; }
};

}  // namespace

nlohmann::json BuildChart(const std::vector<EpisodeInfo>& ordered) {
    const Range range = FitRange(ordered);
    // At least 1, so that an empty list does not divide by zero below.
    const double n = static_cast<double>(std::max<std::size_t>(ordered.size(), 1));
    const double step = kPlotWidth / n;
    // Each episode, rated or not, owns a slot `step` wide and is placed at its centre.
    auto x_of = [&](std::size_t i) { return kLeft + (static_cast<double>(i) + 0.5) * step; };

    nlohmann::json chart = nlohmann::json::object();
    chart["viewbox"] = "0 0 " + Num(kWidth) + " " + Num(kHeight);
    chart["r"] = Num(std::clamp(step * 0.4, 1.8, 5.0));
    chart["plot_left"] = Num(kLeft);
    chart["plot_right"] = Num(kWidth - kRight);
    chart["plot_top"] = Num(kTop);
    chart["plot_bottom"] = Num(kTop + kPlotHeight);
    chart["plot_height"] = Num(kPlotHeight);
    chart["season_label_y"] = Num(kTop + kPlotHeight + 18);

    nlohmann::json& ticks = chart["ticks"] = nlohmann::json::array();
    // A span over 6 is labelled at every second point from the bottom, so the top may go without a
    // label: 3 to 10 gives 3, 5, 7, 9.
    const double tick_step = range.hi - range.lo > 6 ? 2 : 1;
    for (double t = range.lo; t <= range.hi + 1e-9; t += tick_step) {
        nlohmann::json& tick = ticks.emplace_back(nlohmann::json::object());
        tick["y"] = Num(range.Y(t));
        tick["label_y"] = Num(range.Y(t) + 4);
        tick["label"] = FormatFixed(t, 0);
    }

    nlohmann::json& seasons = chart["seasons"] = nlohmann::json::array();
    std::size_t start = 0;
    int parity = 0;
    while (start < ordered.size()) {
        // A season is a run of neighbours with the same number, so `ordered` must keep a season's
        // episodes together; otherwise it is drawn as several.
        std::size_t end = start;
        while (end < ordered.size() && ordered[end].episode->Season == ordered[start].episode->Season) ++end;
        nlohmann::json& season = seasons.emplace_back(nlohmann::json::object());
        season["cls"] = parity == 0 ? "sa" : "sb";
        season["label"] = SeasonLabel(ordered[start].episode->Season);
        season["url"] = ordered[start].url;
        season["band_x"] = Num(kLeft + static_cast<double>(start) * step);
        season["band_width"] = Num(static_cast<double>(end - start) * step);
        season["label_x"] = Num((x_of(start) + x_of(end - 1)) / 2);
        season["show_label"] = (end - start) * step >= 18;

        Fit fit;
        nlohmann::json& points = season["points"] = nlohmann::json::array();
        for (std::size_t i = start; i < end; ++i) {
            const EpisodeInfo& info = ordered[i];
            if (!info.rated) continue;
            // x is the position in the whole show, counting unrated episodes, so gaps keep their
            // width and the slope is rating points per episode.
            fit.Add(static_cast<double>(i), info.rating);
            nlohmann::json& p = points.emplace_back(nlohmann::json::object());
            p["cx"] = Num(x_of(i));
            p["cy"] = Num(range.Y(info.rating));
            p["tip"] = info.tip;
        }
        season["has_avg"] = fit.count > 0;
        season["has_trend"] = fit.count > 1;
        if (fit.count > 0) {
            nlohmann::json& avg = season["avg"];
            avg["x1"] = Num(x_of(start) - step * 0.4);
            avg["x2"] = Num(x_of(end - 1) + step * 0.4);
            avg["y"] = Num(range.Y(fit.Mean()));
            avg["label"] = FormatFixed(fit.Mean(), 2);
        }
        // One point gives an average but no trend.
        if (fit.count > 1) {
            nlohmann::json& trend = season["trend"];
            trend["x1"] = Num(x_of(start));
            trend["y1"] = Num(range.Y(fit.At(static_cast<double>(start))));
            trend["x2"] = Num(x_of(end - 1));
            trend["y2"] = Num(range.Y(fit.At(static_cast<double>(end - 1))));
            trend["slope"] = FormatFixed(fit.Slope(), 3);
        }
        start = end;
        parity ^= 1;
    }
    return chart;
}

}  // namespace showdial::handlers::detail
