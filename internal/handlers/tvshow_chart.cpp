// The ratings chart: every episode in air order on the x axis, its rating on the y axis, in an SVG
// coordinate box of kWidth x kHeight user units. Seasons alternate between two colour classes; each
// season gets its least-squares trend line and its average line over its own span. The y range
// fits the ratings (whole points, at least two apart, within 0 to 10).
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

struct Range {
    double lo = 0, hi = 10;
    double Y(double rating) const { return kTop + (hi - rating) / (hi - lo) * kPlotHeight; }
};

Range FitRange(const std::vector<EpisodeInfo>& ordered) {
    double lo = 10, hi = 0;
    for (const auto& info : ordered) {
        if (!info.rated) continue;
        lo = std::min(lo, info.rating);
        hi = std::max(hi, info.rating);
    }
    if (lo > hi) return {0, 10};
    Range r{std::max(0.0, std::floor(lo - 0.3)), std::min(10.0, std::ceil(hi + 0.2))};
    while (r.hi - r.lo < 2) {
        if (r.lo > 0) {
            r.lo -= 1;
        } else {
            r.hi += 1;
        }
    }
    return r;
}

}  // namespace

nlohmann::json BuildChart(const std::vector<EpisodeInfo>& ordered) {
    const Range range = FitRange(ordered);
    const double n = static_cast<double>(std::max<std::size_t>(ordered.size(), 1));
    const double step = kPlotWidth / n;
    const double radius = std::clamp(step * 0.4, 1.8, 5.0);
    auto x_of = [&](std::size_t i) { return kLeft + (static_cast<double>(i) + 0.5) * step; };

    nlohmann::json ticks = nlohmann::json::array();
    const double tick_step = range.hi - range.lo > 6 ? 2 : 1;
    for (double t = range.lo; t <= range.hi + 1e-9; t += tick_step) {
        ticks.push_back({{"y", Num(range.Y(t))}, {"label_y", Num(range.Y(t) + 4)}, {"label", FormatFixed(t, 0)}});
    }

    nlohmann::json points = nlohmann::json::array();
    nlohmann::json seasons = nlohmann::json::array();
    std::size_t start = 0;
    int parity = 0;
    while (start < ordered.size()) {
        std::size_t end = start;
        while (end < ordered.size() && ordered[end].episode->Season == ordered[start].episode->Season) ++end;
        const std::string cls = parity == 0 ? "sa" : "sb";

        // Least squares over (position, rating) of the season's rated episodes.
        double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
        for (std::size_t i = start; i < end; ++i) {
            const EpisodeInfo& info = ordered[i];
            if (info.rated) {
                const double x = static_cast<double>(i);
                sx += x, sy += info.rating, sxx += x * x, sxy += x * info.rating, count += 1;
                points.push_back({{"cx", Num(x_of(i))},
                                  {"cy", Num(range.Y(info.rating))},
                                  {"r", Num(radius)},
                                  {"cls", cls},
                                  {"tip", info.tip},
                                  {"url", info.url}});
            }
        }
        const double x1 = x_of(start) - step * 0.4, x2 = x_of(end - 1) + step * 0.4;
        nlohmann::json season{{"cls", cls},
                              {"label", SeasonLabel(ordered[start].episode->Season)},
                              {"band_x", Num(kLeft + static_cast<double>(start) * step)},
                              {"band_width", Num(static_cast<double>(end - start) * step)},
                              {"label_x", Num((x_of(start) + x_of(end - 1)) / 2)},
                              {"show_label", (end - start) * step >= 18},
                              {"has_avg", count > 0},
                              {"has_trend", count > 1}};
        if (count > 0) {
            const double mean = sy / count;
            season["avg"] = {{"x1", Num(x1)}, {"x2", Num(x2)}, {"y", Num(range.Y(mean))}, {"label", FormatFixed(mean, 2)}};
            const double denom = count * sxx - sx * sx;
            if (count > 1) {
                const double slope = denom != 0 ? (count * sxy - sx * sy) / denom : 0;
                const double intercept = (sy - slope * sx) / count;
                auto at = [&](std::size_t i) { return intercept + slope * static_cast<double>(i); };
                season["trend"] = {{"x1", Num(x_of(start))},
                                   {"y1", Num(range.Y(at(start)))},
                                   {"x2", Num(x_of(end - 1))},
                                   {"y2", Num(range.Y(at(end - 1)))},
                                   {"slope", FormatFixed(slope, 3)}};
            }
        }
        seasons.push_back(std::move(season));
        start = end;
        parity ^= 1;
    }
    return {{"width", Num(kWidth)},
            {"height", Num(kHeight)},
            {"viewbox", "0 0 " + Num(kWidth) + " " + Num(kHeight)},
            {"plot_left", Num(kLeft)},
            {"plot_right", Num(kWidth - kRight)},
            {"plot_top", Num(kTop)},
            {"plot_bottom", Num(kTop + kPlotHeight)},
            {"plot_width", Num(kPlotWidth)},
            {"plot_height", Num(kPlotHeight)},
            {"season_label_y", Num(kTop + kPlotHeight + 18)},
            {"ticks", std::move(ticks)},
            {"seasons", std::move(seasons)},
            {"points", std::move(points)}};
}

}  // namespace showdial::handlers::detail
