// The ratings chart: every episode in air order on the x axis, its rating on the y axis. The plot
// is an SVG whose width is one em per episode (the stylesheet sets the em: a minimum spacing that
// is wider on touch screens) and at least its box's width, so x coordinates are percentages of
// the plot's width and y coordinates pixels of a fixed height; the rating axis is drawn apart
// from the plot with the same y coordinates, so it stays in view while the plot scrolls.
//
// Seasons alternate between two colour classes; each season gets its least-squares trend line
// over its rated episodes (drawn between its first and last rated episode, clipped to the plot)
// and its average line over its own span. The y range fits the ratings (whole points, at least
// two apart, within 0 to 10). Season labels are thinned so that no two overlap even at the
// narrowest spacing.
#include <algorithm>
#include <cmath>
#include <optional>

#include "internal/showview/view.hpp"
#include "internal/showview/view_parts.hpp"

namespace showdial::showview::detail {
namespace {

constexpr double kHeight = 300;
constexpr double kTop = 12, kBottom = 34;
constexpr double kPlotHeight = kHeight - kTop - kBottom;
// The narrowest spacing of episodes (the stylesheet's em for the plot on a fine pointer), and the
// label font's average advance per character with the gap kept between two labels, in pixels.
constexpr double kMinStepPx = 12;
constexpr double kLabelCharPx = 7.4, kLabelGapPx = 10;
constexpr double kMarkRadius = 4.5;

std::string Num(double v) { return FormatFixed(v, 1); }
std::string Pct(double v) { return FormatFixed(v, 3); }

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

struct Fit {
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    void Add(double x, double y) { sx += x, sy += y, sxx += x * x, sxy += x * y, count += 1; }
    double Mean() const { return sy / count; }
    double Slope() const {
        const double denom = count * sxx - sx * sx;
        return denom != 0 ? (count * sxy - sx * sy) / denom : 0;
    }
    double At(double x) const { return (sy - Slope() * sx) / count + Slope() * x; }
};

// The part of the line from (x1, v1) to (x2, v2) whose value stays within [lo, hi], as fractions
// of the way along it; nothing when the line never enters the range.
std::optional<std::pair<double, double>> ClipToRange(double v1, double v2, double lo, double hi) {
    double t0 = 0, t1 = 1;
    const double dv = v2 - v1;
    if (dv == 0) {
        if (v1 < lo || v1 > hi) return std::nullopt;
        return std::pair{t0, t1};
    }
    double a = (lo - v1) / dv, b = (hi - v1) / dv;
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
    if (t0 > t1) return std::nullopt;
    return std::pair{t0, t1};
}

}  // namespace

nlohmann::json BuildChart(const std::vector<EpisodeInfo>& ordered) {
    const Range range = FitRange(ordered);
    const std::size_t count = std::max<std::size_t>(ordered.size(), 1);
    const double n = static_cast<double>(count);
    auto x_of = [&](double i) { return (i + 0.5) / n * 100; };  // percent of the plot's width

    nlohmann::json chart = nlohmann::json::object();
    chart["width_em"] = std::to_string(count);
    chart["height"] = Num(kHeight);
    chart["r"] = Num(kMarkRadius);
    chart["plot_left"] = "0";
    chart["plot_right"] = "100";
    chart["plot_top"] = Num(kTop);
    chart["plot_bottom"] = Num(kTop + kPlotHeight);
    chart["plot_height"] = Num(kPlotHeight);
    chart["season_label_y"] = Num(kTop + kPlotHeight + 20);

    nlohmann::json& ticks = chart["ticks"] = nlohmann::json::array();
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
    // Right edge of the last label drawn, in pixels at the narrowest spacing.
    double last_label_end = -1e9;
    while (start < ordered.size()) {
        std::size_t end = start;
        while (end < ordered.size() && ordered[end].episode->Season == ordered[start].episode->Season) ++end;
        nlohmann::json& season = seasons.emplace_back(nlohmann::json::object());
        const std::string label = SeasonLabel(ordered[start].episode->Season);
        season["cls"] = parity == 0 ? "sa" : "sb";
        season["label"] = label;
        season["url"] = ordered[start].season_url;
        season["band_x"] = Pct(static_cast<double>(start) / n * 100);
        season["band_width"] = Pct(static_cast<double>(end - start) / n * 100);
        const double centre = (static_cast<double>(start) + static_cast<double>(end)) / 2;
        season["label_x"] = Pct(centre / n * 100);
        const double half = (static_cast<double>(label.size()) * kLabelCharPx) / 2;
        const double centre_px = centre * kMinStepPx;
        const bool fits = centre_px - half >= 0 && centre_px + half <= n * kMinStepPx &&
                          centre_px - half >= last_label_end + kLabelGapPx;
        season["show_label"] = fits;
        if (fits) last_label_end = centre_px + half;

        Fit fit;
        std::optional<std::size_t> first_rated, last_rated;
        nlohmann::json& points = season["points"] = nlohmann::json::array();
        for (std::size_t i = start; i < end; ++i) {
            const EpisodeInfo& info = ordered[i];
            if (!info.rated) continue;
            if (!first_rated) first_rated = i;
            last_rated = i;
            fit.Add(static_cast<double>(i), info.rating);
            nlohmann::json& p = points.emplace_back(nlohmann::json::object());
            p["cx"] = Pct(x_of(static_cast<double>(i)));
            p["cy"] = Num(range.Y(info.rating));
            p["tip"] = info.tip;
            p["label"] = info.label;
            p["url"] = info.url;
        }
        season["has_avg"] = fit.count > 0;
        bool has_trend = false;
        if (fit.count > 0) {
            nlohmann::json& avg = season["avg"];
            avg["x1"] = Pct((static_cast<double>(start) + 0.1) / n * 100);
            avg["x2"] = Pct((static_cast<double>(end) - 0.1) / n * 100);
            avg["y"] = Num(range.Y(fit.Mean()));
            avg["label"] = FormatFixed(fit.Mean(), 2);
        }
        if (fit.count > 1) {
            const double a = static_cast<double>(*first_rated), b = static_cast<double>(*last_rated);
            if (const auto clip = ClipToRange(fit.At(a), fit.At(b), range.lo, range.hi)) {
                const double xa = a + (b - a) * clip->first, xb = a + (b - a) * clip->second;
                nlohmann::json& trend = season["trend"];
                trend["x1"] = Pct(x_of(xa));
                trend["y1"] = Num(range.Y(fit.At(xa)));
                trend["x2"] = Pct(x_of(xb));
                trend["y2"] = Num(range.Y(fit.At(xb)));
                trend["slope"] = FormatFixed(fit.Slope(), 3);
                has_trend = true;
            }
        }
        season["has_trend"] = has_trend;
        start = end;
        parity ^= 1;
    }
    return chart;
}

}  // namespace showdial::showview::detail
