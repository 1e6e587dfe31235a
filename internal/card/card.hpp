// The share card of a show: a 1200 x 630 PNG that chat apps and social sites show beside a link
// to the show's page. It carries the title, the years, the average and a heatmap of seasons x
// episodes in the page's colour scale (one row per season); a show too long for legible cells
// gets a chart of every episode's rating in air order instead. Text is drawn large enough to read
// at the ~500 pixels wide such a preview is shown at.
//
// Also the card of a compare (the same size, the same ground), and the icons: the product mark as
// PNG at any size, and as an ICO file holding PNGs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/sqlc/models.hpp"
#include "platform/error/error.hpp"

namespace showdial::card {

inline constexpr int kWidth = 1200;
inline constexpr int kHeight = 630;

struct CardShow {
    std::string title;
    std::string years;                    // "2008–2013", "2022–", or empty when unknown
    std::optional<double> average;        // over rated episodes
    std::vector<sqlc::Episode> episodes;  // in season and episode order
};

// What the card shows below the headline.
enum class CardBody { Heatmap, Chart, Empty };

// BodyFor picks the heatmap while its cells stay at least a few pixels wide and high.
CardBody BodyFor(const std::vector<sqlc::Episode>& episodes);

// Draw renders the card as PNG bytes.
platform::Result<std::string> Draw(const CardShow& show);

// DrawCompare renders the card of a compare of two to four shows (those after the fourth are left
// out) as PNG bytes, of the same size: a line for each show (its mark and name in its colour on
// the compare page, its years and its average), and every show's season averages on one rating
// axis by season number, as the page's chart "By season" draws them.
platform::Result<std::string> DrawCompare(const std::vector<CardShow>& shows);

// EpisodeYears gives the first and last year of the episodes' air dates (or years), nothing when
// none has one.
struct Years {
    std::optional<std::int32_t> first, last;
};
Years EpisodeYears(const std::vector<sqlc::Episode>& episodes);

// YearsOf gives "first–last" from the episodes' air dates (or years); "first–" is never
// guessed: an ended show and a running one read alike.
std::string YearsOf(const std::vector<sqlc::Episode>& episodes);

// YearsText gives the show's own years when it has them ("2008–2013", "2022–" while it runs,
// "2011" for one year), else YearsOf its episodes.
std::string YearsText(std::optional<std::int32_t> start, std::optional<std::int32_t> end,
                      const std::vector<sqlc::Episode>& episodes);

// IconPNG draws the product mark, `size` pixels square.
platform::Result<std::string> IconPNG(int size);
// IconICO wraps PNGs of the mark at 16, 32 and 48 pixels in one ICO file.
platform::Result<std::string> IconICO();

}  // namespace showdial::card
