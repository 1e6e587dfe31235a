// The compare page's chart: every show on one rating axis, in SVG user units so that the one
// viewBox scales the whole chart into its box at any width. Two modes are built, and the page
// shows the one the address asks for:
// - by position: each episode at its place in the show's run (0 to 100 % of its episodes), so
//   shows of different length line up; each season's least-squares trend is a line;
// - by season: each season's average at its number, joined into the show's trend across seasons.
// Each show has one colour class (s0 … s3, a colour-blind-safe set) and one mark shape.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "internal/showview/compare_parts.hpp"
#include "internal/showview/view.hpp"

namespace showdial::showview::detail {
namespace {

// Narrow enough that a phone's 360 px still show marks and labels at a readable size; a wide
// screen caps the chart's height instead (compare.css).
constexpr double kWidth = 480, kHeight = 300;
constexpr double kLeft = 34, kRight = 10, kTop = 10, kBottom = 26;
constexpr double kMark = 3.6;  // half the size of a mark

std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

struct Axis {
    double lo = 0, hi = 10;
    double Y(double rating) const { return kTop + (hi - rating) / (hi - lo) * (kHeight - kTop - kBottom); }
    static double X(double fraction) { return kLeft + fraction * (kWidth - kLeft - kRight); }
};

// Mark is the path of one mark of the given shape centred on (x, y).
std::string Mark(std::size_t shape, double x, double y) {
    const double r = kMark;
    switch (shape % 4) {
        case 0:  // circle
            return "M" + Num(x - r) + " " + Num(y) + "a" + Num(r) + " " + Num(r) + " 0 1 0 " + Num(2 * r) + " 0a" +
                   Num(r) + " " + Num(r) + " 0 1 0 " + Num(-2 * r) + " 0Z";
        case 1:  // square
            return "M" + Num(x - r) + " " + Num(y - r) + "h" + Num(2 * r) + "v" + Num(2 * r) + "h" + Num(-2 * r) + "Z";
        case 2:  // triangle
            return "M" + Num(x) + " " + Num(y - 1.2 * r) + "L" + Num(x + 1.2 * r) + " " + Num(y + r) + "L" +
                   Num(x - 1.2 * r) + " " + Num(y + r) + "Z";
        default:  // diamond
            return "M" + Num(x) + " " + Num(y - 1.3 * r) + "L" + Num(x + 1.3 * r) + " " + Num(y) + "L" + Num(x) + " " +
                   Num(y + 1.3 * r) + "L" + Num(x - 1.3 * r) + " " + Num(y) + "Z";
    }
}

// Fit is a least-squares line over (x, y) pairs.
struct Fit {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    void Add(double x, double y) {
        sx += x, sy += y, sxx += x * x, sxy += x * y;
        ++n;
    }
    double At(double x) const {
        const double d = n * sxx - sx * sx;
        if (n < 2 || std::abs(d) < 1e-12) return sy / std::max(n, 1);
        const double slope = (n * sxy - sx * sy) / d;
        return (sy - slope * sx) / n + slope * x;
    }
};

Axis AxisOf(std::span<const CompareEntry> entries) {
    double lo = 10, hi = 0;
    for (const auto& e : entries) {
        for (const auto& ep : e.episodes) {
            if (!Rated(ep)) continue;
            lo = std::min(lo, static_cast<double>(ep.AvgRating));
            hi = std::max(hi, static_cast<double>(ep.AvgRating));
        }
    }
    Axis a;
    if (hi < lo) return a;  // nothing rated: the whole scale
    a.hi = std::min(10.0, std::ceil(hi));
    a.lo = std::max(0.0, std::floor(lo));
    if (a.hi - a.lo < 2) a.lo = std::max(0.0, a.hi - 2);
    if (a.hi - a.lo < 2) a.hi = a.lo + 2;
    return a;
}

std::string Tip(const std::string& name, const sqlc::Episode& e) {
    std::string code = e.Season > 0 ? "S" + std::to_string(e.Season) + ".E" + std::to_string(e.Episode)
                                    : "E" + std::to_string(e.Episode);
    return name + " · " + code + (e.Name.empty() ? "" : " " + e.Name) + ": " + FormatFixed(e.AvgRating, 1);
}

}  // namespace

std::string KeyMark(std::size_t shape) { return Mark(shape, 6, 6.4); }

nlohmann::json BuildCompareChart(std::span<const CompareEntry> entries) {
    const Axis axis = AxisOf(entries);
    nlohmann::json chart{{"width", Num(kWidth)}, {"height", Num(kHeight)}, {"left", Num(kLeft)},
                         {"right", Num(kWidth - kRight)}, {"top", Num(kTop)}, {"bottom", Num(kHeight - kBottom)},
                         {"label_y", Num(kHeight - 8)}};
    const int step = axis.hi - axis.lo > 6 ? 2 : 1;
    for (double t = axis.lo; t <= axis.hi + 1e-9; t += step) {
        chart["ticks"].push_back(
            {{"y", Num(axis.Y(t))}, {"label_y", Num(axis.Y(t) + 4)}, {"label", std::to_string(static_cast<int>(t))}});
    }
    for (const int pct : {0, 25, 50, 75, 100}) {
        // The labels at the ends stay inside the box: the first starts at its tick, the last ends at it.
        const std::string anchor = pct == 0 ? "a-start" : pct == 100 ? "a-end" : "a-middle";
        chart["position_labels"].push_back(
            {{"x", Num(Axis::X(pct / 100.0))}, {"label", std::to_string(pct) + " %"}, {"anchor", anchor}});
    }
    std::int32_t maxSeason = 0;
    for (const auto& e : entries) {
        for (const auto& s : e.seasons) maxSeason = std::max(maxSeason, s.Season);
    }
    auto seasonX = [&](std::int32_t season) {
        return Axis::X(maxSeason <= 1 ? 0.5 : static_cast<double>(season - 1) / (maxSeason - 1));
    };
    const std::int32_t every = std::max(1, (maxSeason + 11) / 12);  // at most a dozen labels
    for (std::int32_t s = 1; s <= maxSeason; s += every) {
        const std::string anchor = maxSeason > 1 && s == 1 ? "a-start" : s == maxSeason && maxSeason > 1 ? "a-end" : "a-middle";
        chart["season_labels"].push_back({{"x", Num(seasonX(s))}, {"label", "S" + std::to_string(s)}, {"anchor", anchor}});
    }

    nlohmann::json& shows = chart["shows"] = nlohmann::json::array();
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const CompareEntry& e = entries[k];
        nlohmann::json s{{"cls", "s" + std::to_string(k)}, {"position", nlohmann::json::array()},
                         {"position_trends", nlohmann::json::array()}, {"season", nlohmann::json::array()}};
        const std::string name = e.show ? e.show->Name : e.ttid;
        const auto ordered = AirOrder(e.episodes);
        const double n = static_cast<double>(ordered.size());
        std::map<std::int32_t, std::pair<Fit, std::pair<double, double>>> fits;  // per season: fit, x range
        for (std::size_t i = 0; i < ordered.size(); ++i) {
            const sqlc::Episode& ep = *ordered[i];
            if (!Rated(ep)) continue;
            const double x = Axis::X(n <= 1 ? 0.5 : static_cast<double>(i) / (n - 1));
            const double y = axis.Y(ep.AvgRating);
            s["position"].push_back({{"d", Mark(k, x, y)}, {"x", Num(x)}, {"y", Num(y)}, {"tip", Tip(name, ep)}});
            auto [it, fresh] = fits.try_emplace(ep.Season, Fit{}, std::pair{x, x});
            it->second.first.Add(x, ep.AvgRating);
            it->second.second.first = std::min(it->second.second.first, x);
            it->second.second.second = std::max(it->second.second.second, x);
        }
        for (const auto& [season, fit] : fits) {
            if (fit.first.n < 2) continue;
            const auto [xa, xb] = fit.second;
            s["position_trends"].push_back({{"x1", Num(xa)}, {"y1", Num(axis.Y(fit.first.At(xa)))},
                                            {"x2", Num(xb)}, {"y2", Num(axis.Y(fit.first.At(xb)))}});
        }
        std::string line;
        for (const auto& r : e.seasons) {
            if (r.Season <= 0) continue;
            const double x = seasonX(r.Season), y = axis.Y(r.AvgRating);
            s["season"].push_back({{"d", Mark(k, x, y)}, {"x", Num(x)}, {"y", Num(y)},
                                   {"tip", name + " · season " + std::to_string(r.Season) + ": " +
                                               FormatFixed(r.AvgRating, 1)}});
            line += (line.empty() ? "" : " ") + Num(x) + "," + Num(y);
        }
        s["season_line"] = line;
        shows.push_back(std::move(s));
    }
    return chart;
}

}  // namespace showdial::showview::detail
