// The share card: see card.hpp. Drawn on a cairo image surface and written out through cairo's
// PNG stream writer.
#include "internal/card/card.hpp"

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>

#include "internal/card/paint.hpp"
#include "internal/card/surface.hpp"
#include "internal/showview/rating_scale.hpp"

namespace showdial::card {
namespace {

// The body runs from y 250 to 560, 310 pixels high. BodyFor measures cells against the same band
// that Heatmap and Chart draw in, so moving an edge also moves the point where the chart takes
// over.
constexpr double kBodyTop = 250;
constexpr double kBodyBottom = kHeight - 70;
// Cells narrower or lower than this read as noise at preview size: the chart takes over.
constexpr double kMinCell = 6;

const Rgb kBackground = Colors().background;
const Rgb kText = Colors().text;
const Rgb kMuted = Colors().muted;
const Rgb kEmpty = Colors().empty;

// A rating of zero means not rated: such an episode gets an empty cell in the heatmap and no dot
// in the chart.
bool Rated(const sqlc::Episode& e) { return e.AvgRating > 0; }

// Prefers the release date, which counts only when set and finite, then the air year; 0 tells
// EpisodeYears there is neither. Flooring keeps a time before 1970 on its own day, where
// truncation would move it to the next.
int YearOf(const sqlc::Episode& e) {
    if (e.Released.Valid && e.Released.Infinity == platform::pg::kFinite) {
        return static_cast<int>(
            std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(e.Released.Time)).year());
    }
    return e.AirYear.value_or(0);
}

// TextWidth and Fit depend on the font set last, so each Font call has to come before the
// measuring that relies on it.
void Headline(cairo_t* cr, const CardShow& show, double badgeLeft) {
    Font(cr, 60, true);
    SetColor(cr, kText);
    const double width = badgeLeft - kMargin - 30;
    // A long title takes a smaller size, then two lines broken between words, before it is cut.
    if (TextWidth(cr, show.title) > width) Font(cr, 46, true);
    if (TextWidth(cr, show.title) <= width) {
        Text(cr, kMargin, 118, show.title);
    } else {
        Font(cr, 40, true);
        std::string first;
        std::size_t rest = 0;
        // Moves the break to each later space while the text before it still fits, so the first
        // line takes as many words as it can. With no space, or a first word too wide, first stays
        // empty and the title is cut on one line.
        for (std::size_t space = show.title.find(' '); space != std::string::npos;
             space = show.title.find(' ', space + 1)) {
            if (TextWidth(cr, show.title.substr(0, space)) > width) break;
            first = show.title.substr(0, space);
            rest = space + 1;
        }
        if (first.empty()) {
            Text(cr, kMargin, 118, Fit(cr, show.title, width));
        } else {
            Text(cr, kMargin, 78, first);
            Text(cr, kMargin, 126, Fit(cr, show.title.substr(rest), width));
        }
    }

    std::map<int, int> seasons;
    for (const auto& e : show.episodes) seasons[e.Season]++;
    std::string line = show.years;
    // The separator goes in only after existing text, so with unknown years the line starts
    // cleanly at the season count.
    const auto add = [&](const std::string& part) { line += (line.empty() ? "" : "  ·  ") + part; };
    add(std::to_string(seasons.size()) + (seasons.size() == 1 ? " season" : " seasons"));
    add(std::to_string(show.episodes.size()) + (show.episodes.size() == 1 ? " episode" : " episodes"));
    Font(cr, 32, false);
    SetColor(cr, kMuted);
    Text(cr, kMargin, 176, Fit(cr, line, width));
}

// The average in its own colour, top right; returns the badge's left edge.
double AverageBadge(cairo_t* cr, const CardShow& show) {
    const double w = 230, h = 150, x = kWidth - kMargin - w, y = 48;
    // With no average nothing is drawn and the right margin is returned, which lets the headline
    // use the full width.
    if (!show.average) return kWidth - kMargin;
    const showview::CellColor color = showview::RatingColor(*show.average);
    RoundedBox(cr, x, y, w, h, 22);
    SetColor(cr, Hex(color.background));
    cairo_fill(cr);
    char value[16];
    std::snprintf(value, sizeof value, "%.1f", *show.average);
    SetColor(cr, Hex(color.text));
    Font(cr, 84, true);
    Text(cr, x + (w - TextWidth(cr, value)) / 2, y + 100, value);
    Font(cr, 24, false);
    Text(cr, x + (w - TextWidth(cr, "average")) / 2, y + 134, "average");
    return x;
}

// Needs at least one episode, since the row height divides by the number of seasons; Draw ensures
// this through BodyFor.
void Heatmap(cairo_t* cr, const std::vector<sqlc::Episode>& episodes) {
    std::map<int, std::vector<const sqlc::Episode*>> rows;
    int maxEpisode = 1;
    for (const auto& e : episodes) {
        rows[e.Season].push_back(&e);
        maxEpisode = std::max(maxEpisode, e.Episode);
    }
    const double labelW = rows.size() > 0 ? 64 : 0;
    const double areaW = kWidth - 2 * kMargin - labelW, areaH = kBodyBottom - kBodyTop;
    const double cellW = std::min(64.0, areaW / maxEpisode);
    // Ten seasons give rows of 31 pixels, high enough for printed ratings if cells are also 46
    // wide; 17 give about 18.2 and keep their labels, 18 give 17.2 and lose them.
    const double cellH = std::min(56.0, areaH / static_cast<double>(rows.size()));
    const double gap = std::min(cellW, cellH) >= 14 ? 3 : 1;
    const bool labels = cellH >= 18;
    const bool values = cellW >= 46 && cellH >= 30;
    double y = kBodyTop;
    for (const auto& [season, list] : rows) {
        if (labels) {
            Font(cr, std::min(24.0, cellH * 0.6), false);
            SetColor(cr, kMuted);
            Text(cr, kMargin, y + cellH / 2 + 8, "S" + std::to_string(season));
        }
        std::map<int, const sqlc::Episode*> byNumber;
        // If a season lists a number twice, emplace keeps the first.
        for (const auto* e : list) byNumber.emplace(e->Episode, e);
        for (int n = 1; n <= maxEpisode; ++n) {
            const double x = kMargin + labelW + (n - 1) * cellW;
            auto it = byNumber.find(n);
            if (it == byNumber.end() || !Rated(*it->second)) {
                // A number missing after the season's last listed episode stays background, while
                // a gap before it becomes an empty cell. With episodes 1, 2 and 5 and a longest
                // season of 8, cells 3 and 4 are drawn empty and 6 to 8 are left out. This relies
                // on episode order, as back() is taken for the highest number.
                if (it == byNumber.end() && n > (list.empty() ? 0 : list.back()->Episode)) continue;
                SetColor(cr, kEmpty);
                cairo_rectangle(cr, x, y, cellW - gap, cellH - gap);
                cairo_fill(cr);
                continue;
            }
            const showview::CellColor color = showview::RatingColor(it->second->AvgRating);
            SetColor(cr, Hex(color.background));
            cairo_rectangle(cr, x, y, cellW - gap, cellH - gap);
            cairo_fill(cr);
            if (values) {
                char value[8];
                std::snprintf(value, sizeof value, "%.1f", it->second->AvgRating);
                Font(cr, std::min(22.0, cellH * 0.5), true);
                SetColor(cr, Hex(color.text));
                Text(cr, x + (cellW - gap - TextWidth(cr, value)) / 2, y + cellH / 2 + 7, value);
            }
        }
        y += cellH;
    }
}

// Every rated episode as a dot on a 5-10 scale (lower ratings sit on the floor), in air order.
void Chart(cairo_t* cr, const std::vector<sqlc::Episode>& episodes) {
    std::vector<const sqlc::Episode*> rated;
    for (const auto& e : episodes) {
        if (Rated(e)) rated.push_back(&e);
    }
    const double left = kMargin + 50, right = kWidth - kMargin, top = kBodyTop, bottom = kBodyBottom;
    Font(cr, 22, false);
    for (int v = 5; v <= 10; ++v) {
        // Puts 5 at the bottom and 10 at the top: 8 lies at 560 - 0.6 * 310 = 374. The dots below
        // repeat this formula, so both must change together.
        const double y = bottom - (v - 5) / 5.0 * (bottom - top);
        SetColor(cr, kEmpty);
        cairo_rectangle(cr, left, y - 1, right - left, 2);
        cairo_fill(cr);
        SetColor(cr, kMuted);
        Text(cr, kMargin, y + 8, std::to_string(v));
    }
    // The grid stays even without ratings; stopping here avoids a division by zero in the step.
    if (rated.empty()) return;
    const double step = (right - left) / static_cast<double>(rated.size());
    // Dots shrink as episodes crowd together but keep a radius of at least 1.5 pixels, so in a
    // very long show they overlap rather than vanish.
    const double radius = std::clamp(step / 2, 1.5, 6.0);
    for (std::size_t i = 0; i < rated.size(); ++i) {
        const double v =
            std::clamp(static_cast<double>(rated[i]->AvgRating), showview::kScaleLow, showview::kScaleHigh);
        // The half step centres each dot in its slot, which keeps the first and last off the
        // chart's edges.
        const double x = left + (i + 0.5) * step, y = bottom - (v - 5) / 5.0 * (bottom - top);
        SetColor(cr, Hex(showview::RatingColor(v).background));
        cairo_arc(cr, x, y, radius, 0, 2 * std::numbers::pi);
        cairo_fill(cr);
    }
}

}  // namespace

CardBody BodyFor(const std::vector<sqlc::Episode>& episodes) {
    if (episodes.empty()) return CardBody::Empty;
    std::map<int, int> seasons;
    int maxEpisode = 1;
    for (const auto& e : episodes) {
        seasons[e.Season]++;
        maxEpisode = std::max(maxEpisode, e.Episode);
    }
    // The 64 is the label column Heatmap reserves, and the two must agree. By height, 51 seasons
    // give rows of 6.08 pixels and can keep the heatmap, while 52 give 5.96 and get the chart.
    const double cellW = (kWidth - 2 * kMargin - 64) / static_cast<double>(maxEpisode);
    const double cellH = (kBodyBottom - kBodyTop) / static_cast<double>(seasons.size());
    return cellW >= kMinCell && cellH >= kMinCell ? CardBody::Heatmap : CardBody::Chart;
}

Years EpisodeYears(const std::vector<sqlc::Episode>& episodes) {
    Years years;
    for (const auto& e : episodes) {
        const int y = YearOf(e);
        if (y <= 0) continue;
        // Both ends are set by the same episode at first, so YearsOf can read last after checking
        // only first.
        years.first = years.first ? std::min(*years.first, y) : y;
        years.last = years.last ? std::max(*years.last, y) : y;
    }
    return years;
}

std::string YearsOf(const std::vector<sqlc::Episode>& episodes) {
    const Years years = EpisodeYears(episodes);
    if (!years.first) return "";
    if (*years.first == *years.last) return std::to_string(*years.first);
    return std::to_string(*years.first) + "–" + std::to_string(*years.last);
}

std::string YearsText(std::optional<std::int32_t> start, std::optional<std::int32_t> end,
                      const std::vector<sqlc::Episode>& episodes) {
    // Without a start year, a given end year is ignored and the episodes decide both.
    if (!start) return YearsOf(episodes);
    if (!end) return std::to_string(*start) + "–";
    if (*end == *start) return std::to_string(*start);
    return std::to_string(*start) + "–" + std::to_string(*end);
}

platform::Result<std::string> Draw(const CardShow& show) {
    Surface surface(kWidth, kHeight);
    if (!surface) return platform::Fail(platform::Code::internal, "card: cannot make a surface");
    cairo_t* cr = surface.cr();
    SetColor(cr, kBackground);
    cairo_paint(cr);
    // The badge comes before the headline because its left edge bounds the headline's width.
    const double badgeLeft = AverageBadge(cr, show);
    Headline(cr, show, badgeLeft);
    switch (BodyFor(show.episodes)) {
        case CardBody::Heatmap:
            Heatmap(cr, show.episodes);
            break;
        case CardBody::Chart:
            Chart(cr, show.episodes);
            break;
        case CardBody::Empty:
            break;
    }
    Brand(cr);
    return surface.Png();
}

}  // namespace showdial::card
