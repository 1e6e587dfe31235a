// The card and the icons decoded back with cairo's own PNG reader: their size, and pixels where
// the layout puts the average, the cells and the empty background.
#include "internal/card/card.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "internal/showview/rating_scale.hpp"
#include "tests/support/png/png.hpp"

namespace showdial::card {
namespace {

// Fontconfig keeps its configuration and font caches for the life of the process; letting them go
// at the end keeps the leak checker's report to what the drawing itself leaves.
class FontCaches : public ::testing::Environment {
public:
    void TearDown() override {
        cairo_debug_reset_static_data();
        FcFini();
    }
};
const auto* const kFontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);

using Decoded = showdial::testing::DecodedPng;
Decoded Decode(const std::string& png) { return showdial::testing::DecodePng(png); }

std::uint32_t Rgb(const std::string& hex) { return static_cast<std::uint32_t>(std::stoul(hex.substr(1), nullptr, 16)); }

sqlc::Episode Ep(int season, int number, float rating, int year) {
    sqlc::Episode e;
    e.Season = season;
    e.Episode = number;
    e.AvgRating = rating;
    e.VoteCount = rating > 0 ? 100 : 0;
    e.AirYear = year;
    return e;
}

std::vector<sqlc::Episode> Grid(int seasons, int perSeason, float rating) {
    std::vector<sqlc::Episode> out;
    for (int s = 1; s <= seasons; ++s) {
        for (int n = 1; n <= perSeason; ++n) out.push_back(Ep(s, n, rating, 2000 + s));
    }
    return out;
}

void Keep(const std::string& name, const std::string& png) {
    // SD_CARD_OUT=dir writes the drawn cards there, to look at them.
    if (const char* dir = std::getenv("SD_CARD_OUT"))
        std::ofstream(std::string(dir) + "/" + name, std::ios::binary) << png;
}

TEST(Card, IsA1200By630PngWithTheAverageAndTheCellsInTheScaleColours) {
    struct Case {
        std::string name;
        std::vector<sqlc::Episode> episodes;
        CardBody body;
    };
    const Case cases[] = {
        {"small", Grid(3, 8, 9.2f), CardBody::Heatmap},
        {"twenty-seasons", Grid(20, 25, 9.2f), CardBody::Heatmap},
        {"daily", Grid(40, 250, 9.2f), CardBody::Chart},
    };
    for (const Case& c : cases) {
        CardShow show{"A Show Called " + c.name, YearsOf(c.episodes), 9.2, c.episodes};
        EXPECT_EQ(BodyFor(c.episodes), c.body) << c.name;
        auto png = Draw(show);
        ASSERT_TRUE(png) << c.name << ": " << png.error().message;
        Keep(c.name + ".png", *png);
        ASSERT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << c.name;
        const Decoded d = Decode(*png);
        ASSERT_EQ(d.width, kWidth) << c.name;
        ASSERT_EQ(d.height, kHeight) << c.name;
        const std::uint32_t cell = Rgb(showview::RatingColor(9.2).background);
        // The average badge's corner area is drawn in the rating's colour.
        EXPECT_EQ(d.At(kWidth - 56 - 220, 60), cell) << c.name;
        // The body holds the colour where the first cells (or the first dots) are.
        std::size_t coloured = 0;
        for (int y = 250; y < kHeight - 70; ++y) {
            for (int x = 0; x < kWidth; ++x) coloured += d.At(x, y) == cell;
        }
        EXPECT_GT(coloured, 1000u) << c.name;
        EXPECT_EQ(d.At(5, 5), 0x12141cu) << c.name;
    }
}

TEST(Card, AShowWithoutRatingsHasNoBadgeAndStillDraws) {
    const auto episodes = Grid(2, 5, 0);
    auto png = Draw(CardShow{"Unrated", "", std::nullopt, episodes});
    ASSERT_TRUE(png);
    const Decoded d = Decode(*png);
    EXPECT_EQ(d.width, kWidth);
    EXPECT_EQ(d.At(kWidth - 56 - 220, 60), 0x12141cu);
    auto none = Draw(CardShow{"Nothing", "", std::nullopt, {}});
    ASSERT_TRUE(none);
    EXPECT_EQ(Decode(*none).height, kHeight);
}

TEST(CompareCard, IsA1200By630PngWithEachShowInItsColourOnOneAxis) {
    // The compare page's colours for a dark ground, in the order of the shows.
    const std::uint32_t colours[] = {0x56b4e9, 0xe69f00, 0x2ec4a0, 0xe3a3cc};
    struct Case {
        std::string name;
        std::vector<CardShow> shows;
    };
    std::vector<sqlc::Episode> falling;
    for (int s = 1; s <= 20; ++s) {
        for (int n = 1; n <= 10; ++n) falling.push_back(Ep(s, n, 9.5f - s * 0.2f, 2000 + s));
    }
    const Case cases[] = {
        {"two", {{"The First Show", "2008–2013", 9.2, Grid(5, 10, 9.2f)}, {"Second", "2019–", 6.1, falling}}},
        {"four",
         {{"A Show With a Name Far Too Long to Fit on One Line of the Card at All", "2001–2002", 9.8, Grid(2, 8, 9.8f)},
          {"Two", "", 6.1, falling},
          {"Three", "1999–2004", 8.0, Grid(3, 6, 8.0f)},
          {"Four", "", 7.0, Grid(30, 2, 7.0f)}}},
    };
    for (const Case& c : cases) {
        auto png = DrawCompare(c.shows);
        ASSERT_TRUE(png) << c.name << ": " << png.error().message;
        Keep("compare-" + c.name + ".png", *png);
        const Decoded d = Decode(*png);
        ASSERT_EQ(d.width, kWidth) << c.name;
        ASSERT_EQ(d.height, kHeight) << c.name;
        EXPECT_EQ(d.At(5, 5), 0x12141cu) << c.name;
        // Each show's colour in its line at the top (its mark and name) and in the chart below.
        const int chartTop = 44 + static_cast<int>(c.shows.size()) * (c.shows.size() <= 2 ? 84 : 50) + 24;
        for (std::size_t i = 0; i < c.shows.size(); ++i) {
            std::size_t inNames = 0, inChart = 0;
            for (int y = 0; y < kHeight - 70; ++y) {
                for (int x = 0; x < kWidth; ++x) (y < chartTop ? inNames : inChart) += d.At(x, y) == colours[i];
            }
            EXPECT_GT(inNames, 300u) << c.name << " show " << i;
            EXPECT_GT(inChart, 300u) << c.name << " show " << i;
        }
        // The first show's average in its rating's colour at the right of its line (inside a corner).
        EXPECT_EQ(d.At(kWidth - 56 - 6, 44 + 13), Rgb(showview::RatingColor(*c.shows[0].average).background))
            << c.name;
    }
    // Shows without ratings still make a card.
    auto bare = DrawCompare({{"Unrated", "", std::nullopt, Grid(2, 3, 0)}, {"Nothing", "", std::nullopt, {}}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(Decode(*bare).width, kWidth);
}

TEST(Card, YearsComeFromDatesOrYears) {
    sqlc::Episode dated = Ep(1, 1, 8, 0);
    dated.AirYear.reset();
    dated.Released.Valid = true;
    dated.Released.Time = std::chrono::sys_days(std::chrono::year(2008) / 1 / 20);
    struct Case {
        std::vector<sqlc::Episode> episodes;
        std::string years;
    };
    const Case cases[] = {
        {{}, ""},
        {{Ep(1, 1, 8, 2011)}, "2011"},
        {{dated, Ep(2, 1, 8, 2013), Ep(0, 1, 8, 0)}, "2008–2013"},
    };
    for (const Case& c : cases) EXPECT_EQ(YearsOf(c.episodes), c.years);
    // The show's own years win over its episodes'; no end year is a show still running.
    const std::vector<sqlc::Episode> some{Ep(1, 1, 8, 2001), Ep(2, 1, 8, 2004)};
    EXPECT_EQ(YearsText(2000, 2005, some), "2000–2005");
    EXPECT_EQ(YearsText(2022, std::nullopt, some), "2022–");
    EXPECT_EQ(YearsText(2011, 2011, some), "2011");
    EXPECT_EQ(YearsText(std::nullopt, 2005, some), "2001–2004");
}

TEST(Icon, PngsAndAnIcoOfThem) {
    for (const int size : {32, 180}) {
        auto png = IconPNG(size);
        ASSERT_TRUE(png);
        const Decoded d = Decode(*png);
        EXPECT_EQ(d.width, size);
        EXPECT_EQ(d.height, size);
        EXPECT_EQ(d.At(size / 2, size - 2), 0x4f46e5u);  // the square's colour, below the line
    }
    auto ico = IconICO();
    ASSERT_TRUE(ico);
    ASSERT_GT(ico->size(), 6u + 3 * 16);
    EXPECT_EQ(ico->substr(0, 6), std::string("\0\0\1\0\3\0", 6));
    // Each directory entry points at a PNG of its size.
    for (int i = 0; i < 3; ++i) {
        const auto* entry = reinterpret_cast<const unsigned char*>(ico->data() + 6 + 16 * i);
        const std::uint32_t length = entry[8] | entry[9] << 8 | entry[10] << 16 | entry[11] << 24;
        const std::uint32_t offset = entry[12] | entry[13] << 8 | entry[14] << 16 | entry[15] << 24;
        ASSERT_LE(offset + length, ico->size());
        const Decoded d = Decode(ico->substr(offset, length));
        EXPECT_EQ(d.width, entry[0]);
        constexpr int kSizes[] = {16, 32, 48};
        EXPECT_EQ(d.width, kSizes[i]);
    }
}

}  // namespace
}  // namespace showdial::card
