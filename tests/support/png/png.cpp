#include "tests/support/png/png.hpp"

#include <cairo.h>

#include <cstddef>
#include <cstring>

namespace showdial::testing {

DecodedPng DecodePng(std::string_view png) {
    struct Reader {
        std::string_view bytes;
        std::size_t pos = 0;
    } reader{png};
    auto read = [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->pos + length > r->bytes.size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes.data() + r->pos, length);
        r->pos += length;
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read, &reader);
    DecodedPng d;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        d.width = cairo_image_surface_get_width(s);
        d.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < d.height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            d.pixels.insert(d.pixels.end(), row, row + d.width);
        }
    }
    cairo_surface_destroy(s);
    return d;
}

}  // namespace showdial::testing
