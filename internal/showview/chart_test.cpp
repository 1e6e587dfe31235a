// The ratings chart of the show page's view model: marks, season lines, axis range and labels.
#include <gtest/gtest.h>

#include "internal/showview/chart.hpp"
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
    const double left = 0, right = 100;  // percent of the plot's width
    for (const auto& p : points) {
        EXPECT_GE(D(p["cy"]), top);
        EXPECT_LE(D(p["cy"]), bottom);
        EXPECT_GT(D(p["cx"]), left);
        EXPECT_LT(D(p["cx"]), right);
    }
    for (std::size_t i = 0; i < chart["seasons"].size(); ++i) {
        EXPECT_EQ(chart["seasons"][i]["cls"], i % 2 == 0 ? "sa" : "sb");
        EXPECT_EQ(chart["seasons"][i]["url"], "/tvshow?ttid=tt0903747&season=" + std::to_string(i + 1));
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
    // Marks sit on whole pixels, lines to a tenth.
    EXPECT_NEAR(D(s1["trend"]["y1"]), D(points[0]["cy"]), 0.5);  // exact fit on a straight line
    EXPECT_NEAR(D(s1["trend"]["y2"]), D(points[2]["cy"]), 0.5);
    EXPECT_NEAR(D(s1["avg"]["y"]), D(points[1]["cy"]), 0.5);  // mean 8.0 is the middle point's height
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
    EXPECT_NEAR(D(s1["trend"]["y1"]), D(s1["points"][0]["cy"]), 0.5);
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

TEST(BuildTvShowView, SeasonLabelsNeverOverlapAtAnyWidthClass) {
    // Forty one-episode seasons and one long one: on a phone most labels must go.
    std::vector<sqlc::Episode> list;
    for (int s = 1; s <= 40; ++s) list.push_back(Ep(s, s, 1, 8.0f));
    for (int e = 1; e <= 30; ++e) list.push_back(Ep(100 + e, 41, e, 8.0f));
    const auto chart = BuildTvShowView(Show(), list)["chart"];
    for (std::size_t w = 0; w < kChartWidths.size(); ++w) {
        SCOPED_TRACE(kChartWidths[w]);
        const double width_px = kChartWidths[w] - kChartChromePx;
        const std::string cls = "l" + std::to_string(w);
        double last_right = -1;
        int shown = 0;
        for (const auto& season : chart["seasons"]) {
            const std::string classes = " " + season["label_cls"].get<std::string>() + " ";
            if (classes != " la " && classes.find(" " + cls + " ") == std::string::npos) continue;
            ++shown;
            // Centred on its x, or starting or ending there when set flush with an edge.
            const double x = D(season["label_x"]) / 100 * width_px;
            const double width = static_cast<double>(season["label"].get<std::string>().size()) * 7.5;
            const std::string anchor = season["label_anchor"];
            const double left = anchor == "start" ? x : anchor == "end" ? x - width : x - width / 2;
            EXPECT_GE(left, last_right) << season["label"];
            EXPECT_GE(left, 0.0);
            EXPECT_LE(left + width, width_px);
            last_right = left + width;
        }
        EXPECT_GE(shown, 5);
        EXPECT_LE(shown, 41);
        if (w == 0) {
            EXPECT_LT(shown, 41);
        }
    }
    EXPECT_EQ(chart["seasons"][40]["label_cls"], "la");  // the long season has room everywhere
}

TEST(BuildTvShowView, TheFirstAndTheLastSeasonAreLabelledAtEveryWidthClass) {
    struct Case {
        std::string name;
        std::vector<int> sizes;  // episodes of each season
    };
    const auto seasons = [](int count, auto size) {
        std::vector<int> out;
        for (int s = 1; s <= count; ++s) out.push_back(size(s));
        return out;
    };
    const Case cases[] = {
        {"twenty even seasons", seasons(20, [](int) { return 12; })},
        {"twenty uneven seasons", seasons(20, [](int s) { return 10 + (s * 7) % 15; })},
        {"forty short seasons", seasons(40, [](int s) { return 1 + (s * 7) % 3; })},
        {"a short last season", seasons(12, [](int s) { return s == 12 ? 2 : 20; })},
        {"three seasons", seasons(3, [](int) { return 8; })},
    };
    for (const Case& c : cases) {
        std::vector<sqlc::Episode> list;
        for (std::size_t s = 0; s < c.sizes.size(); ++s) {
            for (int e = 1; e <= c.sizes[s]; ++e) {
                list.push_back(Ep(static_cast<int>(list.size()) + 1, static_cast<int>(s) + 1, e, 8.0f));
            }
        }
        const auto seasonsJson = BuildTvShowView(Show(), list)["chart"]["seasons"];
        ASSERT_EQ(seasonsJson.size(), c.sizes.size()) << c.name;
        const auto shownAt = [&](const nlohmann::json& season, std::size_t w) {
            const std::string classes = " " + season["label_cls"].get<std::string>() + " ";
            return classes == " la " || classes.find(" l" + std::to_string(w) + " ") != std::string::npos;
        };
        for (std::size_t w = 0; w < kChartWidths.size(); ++w) {
            EXPECT_TRUE(shownAt(seasonsJson.front(), w)) << c.name << " at " << kChartWidths[w];
            EXPECT_TRUE(shownAt(seasonsJson.back(), w)) << c.name << " at " << kChartWidths[w];
            // Thinned, but never to the ends alone while there is room for more.
            int shown = 0;
            for (const auto& season : seasonsJson) shown += shownAt(season, w) ? 1 : 0;
            EXPECT_GE(shown, std::min<int>(3, static_cast<int>(c.sizes.size()))) << c.name << " at " << kChartWidths[w];
        }
    }
}

TEST(BuildTvShowView, MarksAreDrawnOnlyWhereTheyFitElseSeasonsAreBands) {
    struct Case {
        int episodes;
        std::string cls;  // the first width class with marks, "pn" for none
        bool points;
    };
    const Case cases[] = {
        {60, "p0", true},     // 240 px / 60 = 4 px apart at 320
        {100, "p2", true},    // 400 px at 480
        {350, "p5", true},    // 1200 px at 1280
        {500, "p7", true},    // only at 1920 (1840 px)
        {1000, "pn", false},  // nowhere: bands of each season's range and average
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.episodes);
        std::vector<sqlc::Episode> list;
        for (int i = 0; i < c.episodes; ++i) list.push_back(Ep(i + 1, i / 25 + 1, i % 25 + 1, 6.0f + (i % 7) / 2.0f));
        const auto chart = BuildTvShowView(Show(), list)["chart"];
        EXPECT_EQ(chart["points_cls"], c.cls);
        EXPECT_EQ(chart["has_points"], c.points);
        EXPECT_EQ(Points(chart).size(), c.points ? static_cast<std::size_t>(c.episodes) : 0u);
        for (const auto& season : chart["seasons"]) {
            ASSERT_TRUE(season["has_avg"].get<bool>());
            // The band spans the season's lowest to highest rating (6.0 to 9.0 here).
            const double top = D(season["range"]["y"]), bottom = top + D(season["range"]["height"]);
            EXPECT_LT(top, D(season["avg"]["y"]));
            EXPECT_GT(bottom, D(season["avg"]["y"]));
        }
    }
}

TEST(BuildChart, DrawsAnySeriesOnTheFullScaleWhenAsked) {
    // Two shows side by side, as another page may draw them.
    std::vector<ChartGroup> groups(2);
    groups[0].label = "A";
    groups[1].label = "B";
    for (int i = 0; i < 4; ++i) {
        groups[0].points.push_back({true, 8.0 + i * 0.2, "u", "t", "r"});
        groups[1].points.push_back({true, 6.0, "u", "t", "r"});
    }
    const auto fit = BuildChart(groups);
    EXPECT_EQ(fit["lo"], "5");
    EXPECT_EQ(fit["hi"], "9");
    ChartOptions full_scale;
    full_scale.fullScale = true;
    const auto full = BuildChart(groups, full_scale);
    EXPECT_EQ(full["ticks"].front()["label"], "2");
    EXPECT_EQ(full["ticks"].back()["label"], "10");
    EXPECT_EQ(full["lo"], "1");
    // The same 6.0 sits lower on the full scale's plot than on the fitted one.
    EXPECT_NE(full["seasons"][1]["points"][0]["cy"], fit["seasons"][1]["points"][0]["cy"]);
    ChartOptions threshold;
    threshold.good = 8.4;
    const auto good = BuildChart(groups, threshold);
    int marked = 0;
    for (const auto& p : good["seasons"][0]["points"]) marked += p["good"].get<bool>() ? 1 : 0;
    EXPECT_EQ(marked, 2);  // 8.4 and 8.6
    EXPECT_TRUE(good["has_good"].get<bool>());
}

}  // namespace
}  // namespace showdial::showview
