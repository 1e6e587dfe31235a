/*
 * Wraps a cairo image surface and its context, so that callers draw through cr() and then take the
 * picture as PNG bytes in memory. Cairo reports failure by a status kept in its objects, so a
 * Surface is tested after construction and its context again in Png. The two free functions draw
 * on any context, and DrawMark builds its square on RoundedBox.
 */
#include "internal/card/surface.hpp"

#include <numbers>

namespace showdial::card {

// The surface must be initialised first, as the context is made from it; the order of the members
// in the class decides this.
Surface::Surface(int width, int height)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)), cr_(cairo_create(surface_)) {}

Surface::~Surface() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

Surface::operator bool() const {
    return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS && cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
}

platform::Result<std::string> Surface::Png() {
    cairo_surface_flush(surface_);
    std::string out;
    // Cairo may hand over the PNG in several pieces, so each is appended. The lambda captures
    // nothing, which lets it pass as a C callback; the string travels as the closure.
    auto write = [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    };
    // An error in a drawing call sticks to the context, so this one check covers all the drawing
    // before it.
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
        return platform::Fail(platform::Code::internal,
                              std::string("card: drawing failed: ") + cairo_status_to_string(cairo_status(cr_)));
    }
    const cairo_status_t st = cairo_surface_write_to_png_stream(surface_, write, &out);
    if (st != CAIRO_STATUS_SUCCESS)
        return platform::Fail(platform::Code::internal, std::string("card: png: ") + cairo_status_to_string(st));
    return out;
}

void RoundedBox(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Without a new sub-path, the first arc would be joined by a line to whatever point the path
    // was at.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -std::numbers::pi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, std::numbers::pi / 2);
    cairo_arc(cr, x + r, y + h - r, r, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, x + r, y + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
}

void DrawMark(cairo_t* cr, double x, double y, double size, double r, double g, double b, double lineR, double lineG,
              double lineB) {
    // The shape of views/static/icon.svg, on its 32-unit grid.
    const double u = size / 32;
    const double radius = 8 * u;
    RoundedBox(cr, x, y, size, size, radius);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_fill(cr);
    cairo_move_to(cr, x + 8 * u, y + 22 * u);
    cairo_line_to(cr, x + 13 * u, y + 15 * u);
    cairo_line_to(cr, x + 17 * u, y + 19 * u);
    cairo_line_to(cr, x + 24 * u, y + 9 * u);
    cairo_set_source_rgb(cr, lineR, lineG, lineB);
    cairo_set_line_width(cr, 3 * u);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

}  // namespace showdial::card
