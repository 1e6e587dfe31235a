// DecodePng reads PNG bytes back into pixels with cairo's own PNG reader, so a test can check an
// image's size and the colours where its layout puts things. Bytes that are no PNG give an image
// of 0 x 0.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace showdial::testing {

struct DecodedPng {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // ARGB, premultiplied, row after row
    // The colour at x, y as 0xRRGGBB (the images checked are opaque).
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x] & 0xffffff; }
};

DecodedPng DecodePng(std::string_view png);

}  // namespace showdial::testing
