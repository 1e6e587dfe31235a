// The cards' shared drawing: see paint.hpp.
#include "internal/card/paint.hpp"

#include <cstdio>

#include "internal/card/card.hpp"
#include "internal/card/surface.hpp"

namespace showdial::card {

// The first character is skipped, the rest is read as one hexadecimal number and split into bytes
// scaled to 0..1: "#8b85ff" gives 139/255, 133/255 and 1. If the rest does not parse, v stays 0
// and the colour is black.
Rgb Hex(const std::string& hex) {
    unsigned v = 0;
    std::sscanf(hex.c_str() + 1, "%x", &v);
    return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

void SetColor(cairo_t* cr, const Rgb& c, double alpha) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

const Palette& Colors() {
    // Built on the first call and shared afterwards. The values follow the field order of Palette,
    // so the two must change together.
    static const Palette palette{Hex("#12141c"), Hex("#eef0f6"), Hex("#a8afbd"), Hex("#232736"), Hex("#8b85ff")};
    return palette;
}

// Face and size stay set on the context, so TextWidth, Fit and Text work with the last Font call.
void Font(cairo_t* cr, double size, bool bold) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

double TextWidth(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text.c_str(), &ext);
    // The advance counts spaces at either end, which the ink width leaves out, so more text can
    // follow directly.
    return ext.x_advance;
}

std::string Fit(cairo_t* cr, std::string text, double width) {
    if (TextWidth(cr, text) <= width) return text;
    while (!text.empty()) {
        do {
            text.pop_back();
        } while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xc0) == 0x80);
        if (!text.empty()) text.pop_back();  // the lead byte of the last character
        if (TextWidth(cr, text + "…") <= width) return text + "…";
    }
    // Reached only when the ellipsis alone is wider than width.
    return "…";
}

void Text(cairo_t* cr, double x, double y, const std::string& text) {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

void Brand(cairo_t* cr) {
    const Palette& c = Colors();
    const double size = 34, x = kWidth - kMargin - 190, y = kHeight - 52;
    // The line takes the card's background colour, so it looks cut out of the accent square.
    DrawMark(cr, x, y, size, c.accent.r, c.accent.g, c.accent.b, c.background.r, c.background.g, c.background.b);
    Font(cr, 28, true);
    SetColor(cr, c.text);
    Text(cr, x + size + 14, y + 27, "Showdial");
    Font(cr, 22, false);
    SetColor(cr, c.muted);
    Text(cr, kMargin, y + 26, "Episode ratings, season by season");
}

}  // namespace showdial::card
