// The colour scale of the show page: a rating maps to a colour on a ramp that separates half
// points where most episodes sit (6 to 9), stands out from the page in light and dark mode and
// stays apart for colour-blind eyes (rating_scale.cpp says how), and the text written on it is
// black or white, whichever contrasts more. The ramp runs from kScaleLow (and below) to kScaleHigh so that one
// colour means one rating on every show's page.
#pragma once

#include <string>
#include <vector>

namespace showdial::showview {

inline constexpr double kScaleLow = 5.0;
inline constexpr double kScaleHigh = 10.0;

struct CellColor {
    std::string background;  // "#rrggbb"
    std::string text;        // "#000000" or "#ffffff"
};

CellColor RatingColor(double rating);

// The page draws colours through classes, one per tenth of a point from kScaleLow to kScaleHigh
// ("c50" ... "c100"), so an inserted value is a plain class name and the colours are written
// once per page. ColorClass gives a rating's class (ratings below the ramp share its lowest).
std::string ColorClass(double rating);

struct PaletteEntry {
    std::string cls;
    CellColor color;
};
// Palette lists every class with its colours, lowest first.
const std::vector<PaletteEntry>& Palette();

// ContrastRatio is the WCAG contrast ratio between two "#rrggbb" colours (1 to 21).
double ContrastRatio(const std::string& a, const std::string& b);

}  // namespace showdial::showview
