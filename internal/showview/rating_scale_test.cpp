// The colour scale: readable text on every cell, a ramp that brightens with the rating, and one
// class per tenth of a point.
#include "internal/showview/rating_scale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace showdial::showview {
namespace {

TEST(RatingColor, TextContrastsWithEveryCellAndTheRampBrightensWithRating) {
    double previous = 0;
    for (int tenths = 0; tenths <= 100; ++tenths) {
        const CellColor c = RatingColor(tenths / 10.0);
        EXPECT_GE(ContrastRatio(c.background, c.text), 4.5) << tenths << " " << c.background;
        const double lightness = ContrastRatio(c.background, "#000000");
        EXPECT_GE(lightness, previous - 1e-9) << tenths;
        previous = lightness;
    }
    EXPECT_EQ(RatingColor(0).background, RatingColor(kScaleLow).background);
    EXPECT_NE(RatingColor(7.5).background, RatingColor(8.5).background);
    EXPECT_EQ(RatingColor(kScaleHigh).background, "#fde725");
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
