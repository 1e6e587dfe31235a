// What the show's card and the compare card draw alike: the card's colours, its text in one face
// (measured, and cut to a width), and the line of the product at the foot.
#pragma once

#include <cairo.h>

#include <string>

namespace showdial::card {

inline constexpr double kMargin = 56;

struct Rgb {
    double r, g, b;
};

// Hex reads "#rrggbb".
Rgb Hex(const std::string& hex);
void SetColor(cairo_t* cr, const Rgb& c, double alpha = 1);

struct Palette {
    Rgb background, text, muted, empty, accent;
};
const Palette& Colors();

void Font(cairo_t* cr, double size, bool bold);
double TextWidth(cairo_t* cr, const std::string& text);
// Fit cuts `text` at a character boundary and adds an ellipsis until it is at most `width` wide.
std::string Fit(cairo_t* cr, std::string text, double width);
void Text(cairo_t* cr, double x, double y, const std::string& text);
// Brand draws the product's mark and name at the bottom right and its line at the bottom left.
void Brand(cairo_t* cr);

}  // namespace showdial::card
