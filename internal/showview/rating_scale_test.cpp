// The colour scale: readable text on every cell, every cell at 3:1 or more against the page in
// light and dark mode, neighbouring half points of the 6 to 9 range far apart in CIELAB (also as
// deuteranopes and protanopes see them, simulated after Machado, Oliveira and Fernandes 2009),
// and one class per tenth of a point.
#include "internal/showview/rating_scale.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace showdial::showview {
namespace {

using Vec = std::array<double, 3>;

Vec Linear(const std::string& hex) {
    unsigned r = 0, g = 0, b = 0;
    std::sscanf(hex.c_str(), "#%02x%02x%02x", &r, &g, &b);
    auto ch = [](unsigned v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return {ch(r), ch(g), ch(b)};
}

Vec Lab(const Vec& rgb) {
    const double x = (0.4124 * rgb[0] + 0.3576 * rgb[1] + 0.1805 * rgb[2]) / 0.95047;
    const double y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    const double z = (0.0193 * rgb[0] + 0.1192 * rgb[1] + 0.9505 * rgb[2]) / 1.08883;
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// How a colour looks with no working M (deutan) or L (protan) cones; the identity for "normal".
Vec Seen(const Vec& rgb, const std::string& vision) {
    using M = std::array<Vec, 3>;
    const M deutan{{{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.011820, 0.042940, 0.968881}}};
    const M protan{{{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}}};
    if (vision == "normal") return rgb;
    const M& m = vision == "deutan" ? deutan : protan;
    Vec out{};
    for (int i = 0; i < 3; ++i) {
        out[i] = std::clamp(m[i][0] * rgb[0] + m[i][1] * rgb[1] + m[i][2] * rgb[2], 0.0, 1.0);
    }
    return out;
}

double DeltaE(const std::string& a, const std::string& b, const std::string& vision) {
    const Vec la = Lab(Seen(Linear(a), vision)), lb = Lab(Seen(Linear(b), vision));
    return std::hypot(la[0] - lb[0], la[1] - lb[1], la[2] - lb[2]);
}

TEST(RatingColor, EveryCellStandsOutFromThePageAndCarriesReadableText) {
    for (int tenths = 0; tenths <= 100; ++tenths) {
        const CellColor c = RatingColor(tenths / 10.0);
        EXPECT_GE(ContrastRatio(c.background, c.text), 4.5) << tenths << " " << c.background;
        for (const char* page : {"#f6f7fb", "#0f1117"}) {  // --sd-bg, light and dark
            EXPECT_GE(ContrastRatio(c.background, page), 3.0) << tenths << " " << c.background << " on " << page;
        }
    }
    EXPECT_EQ(RatingColor(0).background, RatingColor(kScaleLow).background);
    EXPECT_EQ(RatingColor(kScaleHigh).background, "#7858bb");
}

TEST(RatingColor, NeighbouringHalfPointsFromSixToNineAreFarApartAlsoForColourBlindEyes) {
    // CIELAB distance (1976) between r and r + 0.5; about 2.3 is the least a viewer notices.
    const std::pair<std::string, double> visions[] = {{"normal", 18.0}, {"deutan", 9.0}, {"protan", 9.0}};
    for (const auto& [vision, least] : visions) {
        double smallest = 1e9;
        for (double r = 6.0; r < 9.0; r += 0.5) {
            const double d = DeltaE(RatingColor(r).background, RatingColor(r + 0.5).background, vision);
            EXPECT_GE(d, least) << vision << " " << r;
            smallest = std::min(smallest, d);
        }
        std::printf("%s: smallest distance between neighbouring half points 6 to 9: %.1f\n", vision.c_str(), smallest);
    }
}

TEST(ColorClass, BinsByTenthsWithinTheRamp) {
    const std::pair<double, std::string> cases[] = {{4.2, "c50"},  {0, "c50"},     {8.74, "c87"},
                                                    {8.76, "c88"}, {10.3, "c100"}, {std::nan(""), "c50"}};
    for (const auto& [rating, want] : cases) EXPECT_EQ(ColorClass(rating), want) << rating;
    const auto& palette = Palette();
    ASSERT_EQ(palette.size(), 51u);
    for (int t = 50; t <= 100; ++t) {
        EXPECT_EQ(palette[t - 50].cls, "c" + std::to_string(t));
        EXPECT_EQ(palette[t - 50].color.background, RatingColor(t / 10.0).background);
    }
}

}  // namespace
}  // namespace showdial::showview
