// The ratings chart (chart.hpp). The y range fits the ratings (whole points, at least two apart,
// within 0 to 10) unless the full scale is asked for; ticks are whole points, every other one
// when the range is wide.
#include "internal/showview/chart.hpp"

#include <algorithm>
#include <cmath>

#include "internal/showview/view.hpp"

namespace showdial::showview {
namespace {

constexpr double kHeight = 280;
constexpr double kTop = 12, kBottom = 34;
constexpr double kPlotHeight = kHeight - kTop - kBottom;
// The label font's average advance per character and the gap kept between two labels, in pixels.
constexpr double kLabelCharPx = 7.5, kLabelGapPx = 8;
constexpr std::size_t kNever = kChartWidths.size();

std::string Num(double v) { return FormatFixed(v, 1); }
// Two decimals of a percent are a fifth of a pixel on the widest plot.
std::string Pct(double v) { return FormatFixed(v, 2); }
std::string Px(double v) { return FormatFixed(v, 0); }

double PlotPx(std::size_t widthClass) {
    return std::min(kChartWidths[widthClass] - kChartChromePx, kChartMaxPlotPx);
}

struct Range {
    double lo = 0, hi = 10;
    double Y(double rating) const { return kTop + (hi - rating) / (hi - lo) * kPlotHeight; }
};

Range FitRange(std::span<const ChartGroup> groups, bool full) {
    if (full) return {1, 10};
    double lo = 10, hi = 0;
    for (const auto& g : groups) {
        for (const auto& p : g.points) {
            if (!p.rated) continue;
            lo = std::min(lo, p.rating);
            hi = std::max(hi, p.rating);
        }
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

// The part of the line from value v1 to v2 that stays within [lo, hi], as fractions of the way
// along it; nothing when the line never enters the range.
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

// Where each group's label is drawn: centred under its group, but the first and the last label
// set flush with the plot's edge where centring would push them past it, and at which width
// classes, as the stylesheet's class list. At each class the first and the last label are kept
// (the last unless it would cover the first), and those between are thinned from the left: each
// one drawn only where it keeps clear of the one before it and of the last.
struct Labels {
    std::vector<std::string> classes;
    std::vector<std::string> anchors;  // "", "start" or "end"
};

Labels PlaceLabels(std::span<const ChartGroup> groups, double n) {
    struct Span {
        double left, right;
    };
    Labels out{std::vector<std::string>(groups.size()), std::vector<std::string>(groups.size())};
    if (groups.empty()) return out;
    const std::size_t last = groups.size() - 1;
    auto half_of = [&](std::size_t g) { return static_cast<double>(groups[g].label.size()) * kLabelCharPx / 2; };
    auto centre_of = [&](std::size_t g) {
        double start = 0;
        for (std::size_t k = 0; k < g; ++k) start += static_cast<double>(groups[k].points.size());
        return (start + static_cast<double>(groups[g].points.size()) / 2) / n;  // a fraction of the plot
    };
    // The narrowest plot is where a centred label leaves it first.
    if (centre_of(0) * PlotPx(0) - half_of(0) < 0) out.anchors[0] = "start";
    if (last > 0 && centre_of(last) * PlotPx(0) + half_of(last) > PlotPx(0)) out.anchors[last] = "end";

    std::vector<int> shown(groups.size(), 0);
    for (std::size_t w = 0; w < kChartWidths.size(); ++w) {
        const double plot = PlotPx(w);
        std::vector<Span> spans;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const double half = half_of(g);
            if (out.anchors[g] == "start") {
                spans.push_back({0, 2 * half});
            } else if (out.anchors[g] == "end") {
                spans.push_back({plot - 2 * half, plot});
            } else {
                const double centre = centre_of(g) * plot;
                spans.push_back({centre - half, centre + half});
            }
        }
        auto fits = [&](const Span& s) { return s.left >= 0 && s.right <= plot; };
        auto take = [&](std::size_t g) {
            out.classes[g] += (out.classes[g].empty() ? "l" : " l") + std::to_string(w);
            ++shown[g];
        };
        const bool keepLast =
            last > 0 && fits(spans[last]) && (!fits(spans[0]) || spans[0].right + kLabelGapPx <= spans[last].left);
        double last_end = -1e9;
        const double limit = keepLast ? spans[last].left - kLabelGapPx : plot;
        for (std::size_t g = 0; g < (keepLast ? last : groups.size()); ++g) {
            const Span& s = spans[g];
            if (!fits(s) || s.left < last_end + kLabelGapPx || s.right > limit) continue;
            last_end = s.right;
            take(g);
        }
        if (keepLast) take(last);
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (shown[g] == static_cast<int>(kChartWidths.size())) out.classes[g] = "la";
    }
    return out;
}

}  // namespace

nlohmann::json BuildChart(std::span<const ChartGroup> groups, const ChartOptions& options) {
    const Range range = FitRange(groups, options.fullScale);
    std::size_t total = 0;
    for (const auto& g : groups) total += g.points.size();
    const double n = static_cast<double>(std::max<std::size_t>(total, 1));
    auto x_of = [&](double i) { return (i + 0.5) / n * 100; };  // percent of the plot's width

    // The first width class whose plot spaces the marks far enough apart.
    std::size_t points_from = kNever;
    for (std::size_t w = 0; w < kChartWidths.size() && points_from == kNever; ++w) {
        if (PlotPx(w) / n >= kMinMarkStepPx) points_from = w;
    }
    if (options.alwaysPoints) points_from = 0;
    const double step = points_from == kNever ? 0 : PlotPx(points_from) / n;

    nlohmann::json chart = nlohmann::json::object();
    chart["height"] = Num(kHeight);
    chart["plot_top"] = Num(kTop);
    chart["plot_bottom"] = Num(kTop + kPlotHeight);
    chart["plot_height"] = Num(kPlotHeight);
    chart["label_y"] = Num(kTop + kPlotHeight + 18);
    // The marks touch at most, and the first and last stay inside the plot: the radius is half
    // the spacing at the narrowest width that draws them (so at least 1.6 px), 4 px at most.
    chart["r"] = FormatFixed(std::clamp(std::floor(step / 2 * 10) / 10, 1.6, 4.0), 1);
    chart["points_cls"] = points_from == kNever ? "pn" : "p" + std::to_string(points_from);
    chart["has_points"] = points_from != kNever;
    chart["lo"] = FormatFixed(range.lo, 0);
    chart["hi"] = FormatFixed(range.hi, 0);

    nlohmann::json& ticks = chart["ticks"] = nlohmann::json::array();
    const int tick_step = range.hi - range.lo > 6 ? 2 : 1;
    for (int t = static_cast<int>(range.lo); t <= static_cast<int>(range.hi); ++t) {
        if ((static_cast<int>(range.hi) - t) % tick_step != 0) continue;
        nlohmann::json& tick = ticks.emplace_back(nlohmann::json::object());
        tick["y"] = Num(range.Y(t));
        tick["label_y"] = Num(range.Y(t) + 4);
        tick["label"] = std::to_string(t);
    }
    if (options.good) {
        chart["has_good"] = true;
        chart["good_y"] = Num(range.Y(std::clamp(*options.good, range.lo, range.hi)));
    }

    const Labels labels = PlaceLabels(groups, n);
    nlohmann::json& out = chart["seasons"] = nlohmann::json::array();
    double start = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const ChartGroup& group = groups[g];
        const double size = static_cast<double>(group.points.size());
        nlohmann::json& season = out.emplace_back(nlohmann::json::object());
        season["cls"] = g % 2 == 0 ? "sa" : "sb";
        season["label"] = group.label;
        season["label_cls"] = labels.classes[g];
        season["label_anchor"] = labels.anchors[g];
        season["name"] = group.name;
        season["url"] = group.url;
        season["band_x"] = Pct(start / n * 100);
        season["band_width"] = Pct(size / n * 100);
        season["label_x"] = labels.anchors[g] == "start" ? Pct(0)
                             : labels.anchors[g] == "end" ? Pct(100)
                                                          : Pct((start + size / 2) / n * 100);

        Fit fit;
        double lo = 10, hi = 0, first = -1, last = -1;
        nlohmann::json& points = season["points"] = nlohmann::json::array();
        for (std::size_t k = 0; k < group.points.size(); ++k) {
            const ChartPoint& p = group.points[k];
            const double i = start + static_cast<double>(k);
            if (!p.rated) continue;
            if (first < 0) first = i;
            last = i;
            fit.Add(i, p.rating);
            lo = std::min(lo, p.rating), hi = std::max(hi, p.rating);
            if (points_from == kNever) continue;
            nlohmann::json& point = points.emplace_back(nlohmann::json::object());
            point["cx"] = Pct(x_of(i));
            point["cy"] = Px(range.Y(p.rating));
            point["url"] = p.url;
            point["title"] = p.title;
            point["ref"] = p.ref;
            point["good"] = options.good && p.rating >= *options.good;
        }
        season["has_avg"] = fit.count > 0;
        season["title"] = group.name + (fit.count > 0 ? ": average " + FormatFixed(fit.Mean(), 2) + ", " +
                                                            FormatFixed(lo, 1) + " to " + FormatFixed(hi, 1)
                                                      : std::string(": no ratings yet"));
        if (fit.count > 0) {
            nlohmann::json& avg = season["avg"];
            avg["x1"] = Pct((start + 0.1) / n * 100);
            avg["x2"] = Pct((start + size - 0.1) / n * 100);
            avg["y"] = Num(range.Y(fit.Mean()));
            avg["label"] = FormatFixed(fit.Mean(), 2);
            nlohmann::json& band = season["range"];
            const double top = range.Y(std::min(hi, range.hi)), bottom = range.Y(std::max(lo, range.lo));
            band["x"] = Pct((start + size * 0.15) / n * 100);
            band["width"] = Pct(size * 0.7 / n * 100);
            band["y"] = Num(top - 1.5);
            band["height"] = Num(std::max(3.0, bottom - top + 3));
            season["good"] = options.good && fit.Mean() >= *options.good;
        }
        bool has_trend = false;
        if (fit.count > 1) {
            if (const auto clip = ClipToRange(fit.At(first), fit.At(last), range.lo, range.hi)) {
                const double xa = first + (last - first) * clip->first, xb = first + (last - first) * clip->second;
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
        start += size;
    }
    return chart;
}

}  // namespace showdial::showview
