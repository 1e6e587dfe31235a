// The card of a compare: see card.hpp. Each show keeps the compare page's colour (its dark-scheme
// set, as the card's ground is dark) and mark shape, so the card reads like the page.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>

#include "internal/card/card.hpp"
#include "internal/card/paint.hpp"
#include "internal/card/surface.hpp"
#include "internal/showview/rating_scale.hpp"

namespace showdial::card {
namespace {

constexpr const char* kShowColors[] = {"#56b4e9", "#e69f00", "#2ec4a0", "#e3a3cc"};
constexpr double kTop = 44;
constexpr double kBottom = kHeight - 78;

// The average of each season's rated episodes, by season number; episodes whose season could
// not be read (0) are left out, as the page's season figures do.
std::map<int, double> SeasonAverages(const std::vector<sqlc::Episode>& episodes) {
    std::map<int, std::pair<double, int>> sums;
    for (const auto& e : episodes) {
        if (e.Season <= 0 || e.AvgRating <= 0) continue;
        auto& [sum, count] = sums[e.Season];
        sum += e.AvgRating;
        ++count;
    }
    std::map<int, double> out;
    for (const auto& [season, s] : sums) out[season] = s.first / s.second;
    return out;
}

// Mark draws the show's mark shape, centred on x, y.
void Mark(cairo_t* cr, std::size_t shape, double x, double y, double r) {
    switch (shape % 4) {
        case 0:
            cairo_arc(cr, x, y, r, 0, 2 * std::numbers::pi);
            break;
        case 1:
            cairo_rectangle(cr, x - r * 0.9, y - r * 0.9, r * 1.8, r * 1.8);
            break;
        case 2:
            cairo_move_to(cr, x, y - r * 1.15);
            cairo_line_to(cr, x + r * 1.1, y + r * 0.85);
            cairo_line_to(cr, x - r * 1.1, y + r * 0.85);
            cairo_close_path(cr);
            break;
        default:
            cairo_move_to(cr, x, y - r * 1.2);
            cairo_line_to(cr, x + r * 1.2, y);
            cairo_line_to(cr, x, y + r * 1.2);
            cairo_line_to(cr, x - r * 1.2, y);
            cairo_close_path(cr);
            break;
    }
    cairo_fill(cr);
}

// One line a show: its mark and name in its colour, its years, and its average in the rating's
// colour at the right. Returns where the chart may start.
double Names(cairo_t* cr, const std::vector<CardShow>& shows) {
    const Palette& c = Colors();
    const double row = shows.size() <= 2 ? 84 : shows.size() == 3 ? 62 : 50;
    const double size = shows.size() <= 2 ? 44 : shows.size() == 3 ? 34 : 28;
    const double badgeW = row * 1.6, badgeH = row - 10;
    for (std::size_t i = 0; i < shows.size(); ++i) {
        const CardShow& show = shows[i];
        const double top = kTop + static_cast<double>(i) * row, base = top + row / 2 + size * 0.36;
        SetColor(cr, Hex(kShowColors[i % 4]));
        Mark(cr, i, kMargin + size * 0.4, top + row / 2, size * 0.36);
        double right = kWidth - kMargin;
        if (show.average) {
            const showview::CellColor color = showview::RatingColor(*show.average);
            right -= badgeW;
            RoundedBox(cr, right, top + 5, badgeW, badgeH, 14);
            SetColor(cr, Hex(color.background));
            cairo_fill(cr);
            char value[16];
            std::snprintf(value, sizeof value, "%.1f", *show.average);
            Font(cr, size, true);
            SetColor(cr, Hex(color.text));
            Text(cr, right + (badgeW - TextWidth(cr, value)) / 2, base, value);
            right -= 24;
        }
        const double left = kMargin + size * 1.1;
        Font(cr, size * 0.62, false);
        const std::string years = show.years.empty() ? "" : "  " + show.years;
        const double yearsW = std::min(TextWidth(cr, years), 220.0);
        Font(cr, size, true);
        SetColor(cr, Hex(kShowColors[i % 4]));
        const std::string name = Fit(cr, show.title, right - left - yearsW);
        Text(cr, left, base, name);
        const double after = left + TextWidth(cr, name);
        Font(cr, size * 0.62, false);
        SetColor(cr, c.muted);
        Text(cr, after, base, Fit(cr, years, right - after));
    }
    return kTop + static_cast<double>(shows.size()) * row + 24;
}

// Every show's season averages on one axis by season number, joined into its trend.
void SeasonChart(cairo_t* cr, const std::vector<CardShow>& shows, double top) {
    const Palette& c = Colors();
    std::vector<std::map<int, double>> averages;
    int last = 1;
    double lo = 10, hi = 0;
    for (const auto& show : shows) {
        averages.push_back(SeasonAverages(show.episodes));
        for (const auto& [season, avg] : averages.back()) {
            last = std::max(last, season);
            lo = std::min(lo, avg), hi = std::max(hi, avg);
        }
    }
    // Whole points around the data, at least two apart.
    if (lo > hi) lo = 5, hi = 10;
    lo = std::max(1.0, std::floor(lo - 0.2));
    hi = std::min(10.0, std::ceil(hi + 0.2));
    while (hi - lo < 2) lo > 1 ? lo -= 1 : hi += 1;
    const double left = kMargin + 44, right = kWidth - kMargin - 12, bottom = kBottom - 34;
    auto y_of = [&](double v) { return bottom - (v - lo) / (hi - lo) * (bottom - top); };
    auto x_of = [&](int season) {
        return last == 1 ? (left + right) / 2 : left + (season - 1) / static_cast<double>(last - 1) * (right - left);
    };
    Font(cr, 22, false);
    const int step = hi - lo > 5 ? 2 : 1;
    for (int v = static_cast<int>(lo); v <= static_cast<int>(hi); v += step) {
        SetColor(cr, c.empty);
        cairo_rectangle(cr, left - 10, y_of(v) - 1, right - left + 20, 2);
        cairo_fill(cr);
        SetColor(cr, c.muted);
        Text(cr, kMargin, y_of(v) + 8, std::to_string(v));
    }
    // The first and the last season are named under the axis.
    const std::string first = "Season 1", end = "Season " + std::to_string(last);
    Text(cr, last == 1 ? x_of(1) - TextWidth(cr, first) / 2 : left - 10, kBottom - 4, first);
    if (last > 1) Text(cr, right + 10 - TextWidth(cr, end), kBottom - 4, end);

    const double r = std::clamp((right - left) / std::max(1, last - 1) / 3, 4.0, 9.0);
    for (std::size_t i = 0; i < shows.size(); ++i) {
        SetColor(cr, Hex(kShowColors[i % 4]));
        cairo_set_line_width(cr, 4);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        bool started = false;
        for (const auto& [season, avg] : averages[i]) {
            if (started) {
                cairo_line_to(cr, x_of(season), y_of(avg));
            } else {
                cairo_move_to(cr, x_of(season), y_of(avg));
                started = true;
            }
        }
        cairo_stroke(cr);
        for (const auto& [season, avg] : averages[i]) Mark(cr, i, x_of(season), y_of(avg), r);
    }
}

}  // namespace

platform::Result<std::string> DrawCompare(const std::vector<CardShow>& shows) {
    Surface surface(kWidth, kHeight);
    if (!surface) return platform::Fail(platform::Code::internal, "card: cannot make a surface");
    cairo_t* cr = surface.cr();
    SetColor(cr, Colors().background);
    cairo_paint(cr);
    const std::vector<CardShow> drawn(shows.begin(), shows.begin() + std::min<std::size_t>(shows.size(), 4));
    SeasonChart(cr, drawn, Names(cr, drawn));
    Brand(cr);
    return surface.Png();
}

}  // namespace showdial::card
