// An image surface with its drawing context, freed together, and its PNG bytes; and the product
// mark, which the card and the icons both draw.
#pragma once

#include <cairo.h>

#include <string>

#include "platform/error/error.hpp"

namespace showdial::card {

class Surface {
public:
    Surface(int width, int height);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    explicit operator bool() const;
    cairo_t* cr() const { return cr_; }
    // Png writes what was drawn as PNG bytes.
    platform::Result<std::string> Png();

private:
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
};

// RoundedBox adds a rectangle with corners of radius r to the path.
void RoundedBox(cairo_t* cr, double x, double y, double w, double h, double r);

// DrawMark draws the mark (a rounded square with a rising line) at x, y, `size` pixels square.
void DrawMark(cairo_t* cr, double x, double y, double size, double r, double g, double b, double lineR, double lineG,
              double lineB);

}  // namespace showdial::card
