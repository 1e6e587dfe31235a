// The ratings chart of the show page's view model: marks, season lines, axis range and labels.
#include <gtest/gtest.h>

#include "internal/showview/test_episodes.hpp"
#include "internal/showview/view.hpp"

namespace showdial::showview {
namespace {

using namespace test;

TEST(BuildTvShowView, ChartHasOneMarkPerRatedEpisodeInsideThePlot) {
    std::vector<sqlc::Episode> list;
    for (int i = 1; i <= 250; ++i) list.push_back(Ep(i, (i - 1) / 25 + 1, (i - 1) % 25 + 1, 6.0f + (i % 30) / 10.0f));
    list[17].AvgRating = 0;  // one unrated episode: no mark
    const auto view = BuildTvShowView(Show(), list);
    const auto& chart = view["chart"];
    const auto points = Points(chart);
    EXPECT_EQ(points.size(), 249u);
    EXPECT_EQ(chart["seasons"].size(), 10u);
    const double top = D(chart["plot_top"]), bottom = D(chart["plot_bottom"]);
    const double left = D(chart["plot_left"]), right = D(chart["plot_right"]);
    for (const auto& p : points) {
        EXPECT_GE(D(p["cy"]), top);
        EXPECT_LE(D(p["cy"]), bottom);
        EXPECT_GT(D(p["cx"]), left);
        EXPECT_LT(D(p["cx"]), right);
    }
    for (std::size_t i = 0; i < chart["seasons"].size(); ++i) {
        EXPECT_EQ(chart["seasons"][i]["cls"], i % 2 == 0 ? "sa" : "sb");
        EXPECT_EQ(chart["seasons"][i]["url"], SeasonURL("tt0903747", static_cast<int>(i) + 1));
    }
}

TEST(BuildTvShowView, TrendAndAverageLinesFollowTheSeason) {
    // Season 1 rises linearly, season 2 falls; a higher rating sits higher (smaller y).
    const std::vector<sqlc::Episode> list{Ep(1, 1, 1, 7.0f), Ep(2, 1, 2, 8.0f), Ep(3, 1, 3, 9.0f),
                                          Ep(4, 2, 1, 9.0f), Ep(5, 2, 2, 7.0f), Ep(6, 3, 1, 8.0f)};
    const auto view = BuildTvShowView(Show(), list);
    const auto& chart = view["chart"];
    const auto points = Points(chart);
    const auto& s1 = chart["seasons"][0];
    ASSERT_TRUE(s1["has_trend"].get<bool>());
    EXPECT_EQ(s1["trend"]["y1"], points[0]["cy"]);  // exact fit on a straight line
    EXPECT_EQ(s1["trend"]["y2"], points[2]["cy"]);
    EXPECT_EQ(s1["avg"]["y"], points[1]["cy"]);  // mean 8.0 is the middle point's height
    EXPECT_EQ(s1["avg"]["label"], "8.00");
    EXPECT_LT(D(points[2]["cy"]), D(points[0]["cy"]));
    const auto& s2 = chart["seasons"][1];
    EXPECT_GT(D(s2["trend"]["y2"]), D(s2["trend"]["y1"]));
    const auto& s3 = chart["seasons"][2];  // one episode: an average but no trend
    EXPECT_TRUE(s3["has_avg"].get<bool>());
    EXPECT_FALSE(s3["has_trend"].get<bool>());
    EXPECT_FALSE(s3.contains("trend"));
}

TEST(BuildTvShowView, AxisRangeFitsTheRatings) {
    struct Case {
        std::vector<float> ratings;
        std::string lo, hi;
    };
    const Case cases[] = {
        {{8.1f, 8.4f, 9.6f}, "7", "10"},
        {{9.9f, 9.9f}, "8", "10"},
        {{2.0f, 5.5f}, "1", "6"},
        {{0.0f}, "0", "10"},  // nothing rated: the whole scale
    };
    for (const auto& c : cases) {
        std::vector<sqlc::Episode> list;
        for (std::size_t i = 0; i < c.ratings.size(); ++i) list.push_back(Ep(int(i) + 1, 1, int(i) + 1, c.ratings[i]));
        const auto ticks = BuildTvShowView(Show(), list)["chart"]["ticks"];
        ASSERT_FALSE(ticks.empty());
        EXPECT_EQ(ticks.front()["label"], c.lo);
        EXPECT_EQ(ticks.back()["label"], c.hi);
    }
}

TEST(BuildTvShowView, TrendsSpanTheRatedEpisodesOnlyAndStayInsideThePlot) {
    // Season 1: unrated first and last episodes around a rise. Season 2 falls so steeply that
    // its least-squares line leaves the rating range at both ends.
    std::vector<sqlc::Episode> list{Ep(1, 1, 1, 0.0f), Ep(2, 1, 2, 7.0f), Ep(3, 1, 3, 8.0f), Ep(4, 1, 4, 9.0f),
                                    Ep(5, 1, 5, 0.0f)};
    const float fall[] = {9.9f, 9.9f, 9.9f, 9.9f, 9.9f, 1.0f, 1.0f};
    for (int i = 0; i < 7; ++i) list.push_back(Ep(10 + i, 2, i + 1, fall[i]));
    const auto chart = BuildTvShowView(Show(), list)["chart"];
    const auto& s1 = chart["seasons"][0];
    ASSERT_TRUE(s1["has_trend"].get<bool>());
    EXPECT_EQ(s1["trend"]["x1"], s1["points"][0]["cx"]);  // from the first rated episode
    EXPECT_EQ(s1["trend"]["x2"], s1["points"][2]["cx"]);  // to the last
    EXPECT_EQ(s1["trend"]["y1"], s1["points"][0]["cy"]);
    const double top = D(chart["plot_top"]), bottom = D(chart["plot_bottom"]);
    for (const auto& season : chart["seasons"]) {
        if (!season["has_trend"].get<bool>()) continue;
        for (const char* y : {"y1", "y2"}) {
            EXPECT_GE(D(season["trend"][y]), top - 0.05) << season["label"];
            EXPECT_LE(D(season["trend"][y]), bottom + 0.05) << season["label"];
        }
        EXPECT_LE(D(season["trend"]["x1"]), D(season["trend"]["x2"]));
    }
    const auto& s2 = chart["seasons"][1];
    ASSERT_TRUE(s2["has_trend"].get<bool>());
    // Clipped where the line crosses the top of the range, so it starts after the first mark.
    EXPECT_GT(D(s2["trend"]["x1"]), D(s2["points"][0]["cx"]));
}

TEST(BuildTvShowView, ChartIsOneEmPerEpisodeAndSeasonLabelsNeverOverlap) {
    // Forty one-episode seasons: at the narrowest spacing most labels must go.
    std::vector<sqlc::Episode> list;
    for (int s = 1; s <= 40; ++s) list.push_back(Ep(s, s, 1, 8.0f));
    for (int e = 1; e <= 30; ++e) list.push_back(Ep(100 + e, 41, e, 8.0f));  // one long season
    const auto chart = BuildTvShowView(Show(), list)["chart"];
    EXPECT_EQ(chart["width_em"], "70");
    const double width_px = 70 * 12.0;  // the stylesheet's narrowest em
    double last_right = -1;
    int shown = 0;
    for (const auto& season : chart["seasons"]) {
        if (!season["show_label"].get<bool>()) continue;
        ++shown;
        const double centre = D(season["label_x"]) / 100 * width_px;
        const double half = static_cast<double>(season["label"].get<std::string>().size()) * 7.4 / 2;
        EXPECT_GE(centre - half, last_right) << season["label"];
        EXPECT_GE(centre - half, 0.0);
        EXPECT_LE(centre + half, width_px);
        last_right = centre + half;
    }
    EXPECT_GE(shown, 10);
    EXPECT_LT(shown, 41);
    EXPECT_TRUE(chart["seasons"][40]["show_label"].get<bool>());  // the long season has room
}

}  // namespace
}  // namespace showdial::showview
