/*
 * Checks the view model on small hand-made episode lists, without a template or a database, along
 * with the colour scale and the number formats it relies on. Ep makes one row and Show the
 * headline figures; BuildTvShowView turns them into JSON, which the tests read directly or through
 * Points and D. The model carries its numbers as text, so a test compares strings where the exact
 * output matters and converts them where only order or range does.
 */
#include "internal/handlers/tvshow_view.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "internal/handlers/rating_scale.hpp"

namespace showdial::handlers {
namespace {

using namespace std::chrono;

// An empty name becomes "Episode" and the ID, so an untitled episode has to be made by clearing
// the name afterwards. The number is also the day in January 2010; number 0, used for an unknown
// season, counts back to 31 December 2009.
sqlc::Episode Ep(int id, int season, int number, float rating, int votes = 100, std::string name = "") {
    sqlc::Episode e{};
    e.ID = id, e.TvShowID = 1, e.Season = season, e.Episode = number;
    e.Released.Time = sys_days{year{2010} / month{1} / day{static_cast<unsigned>(number)}};
    e.Released.Valid = true;
    e.Name = name.empty() ? "Episode " + std::to_string(id) : name;
    e.AvgRating = rating, e.VoteCount = votes;
    return e;
}

// Throws if the value is not a string or does not start with a number, which fails the test.
double D(const nlohmann::json& v) { return std::stod(v.get<std::string>()); }

// The chart's points of every season, in air order.
std::vector<nlohmann::json> Points(const nlohmann::json& chart) {
    std::vector<nlohmann::json> all;
    for (const auto& season : chart["seasons"]) {
        for (const auto& p : season["points"]) all.push_back(p);
    }
    return all;
}

// The values go in by position: identifier, name, average, median, votes. The two texts are views
// of literals, so the returned summary does not dangle.
ShowSummary Show() { return ShowSummary{"tt0903747", "Breaking Bad", 8.5, 8.6, 1234567}; }

// Walks the scale from 0.0 to 10.0 in tenths, 101 steps, counting in integers so that no rounding
// error builds up.
TEST(RatingColor, TextContrastsWithEveryCellAndTheRampBrightensWithRating) {
    double previous = 0;
    for (int tenths = 0; tenths <= 100; ++tenths) {
        const CellColor c = RatingColor(tenths / 10.0);
        EXPECT_GE(ContrastRatio(c.background, c.text), 4.5) << tenths << " " << c.background;
        // Contrast with black grows with luminance, so it serves as the measure of brightness.
        const double lightness = ContrastRatio(c.background, "#000000");
        // Equal neighbours are allowed because the colour is constant below the low end of the
        // scale. The small tolerance absorbs rounding.
        EXPECT_GE(lightness, previous - 1e-9) << tenths;
        previous = lightness;
    }
    EXPECT_EQ(RatingColor(0).background, RatingColor(kScaleLow).background);
    EXPECT_NE(RatingColor(7.5).background, RatingColor(8.5).background);
    EXPECT_EQ(RatingColor(kScaleHigh).background, "#fde725");
}

// Ratings round to the nearest tenth and are held within the scale: 8.74 gives c87, 8.76 gives
// c88, 4.2 rises to c50 and 10.3 falls to c100. NaN takes the lowest class.
TEST(ColorClass, BinsByTenthsWithinTheRamp) {
    const std::pair<double, std::string> cases[] = {{4.2, "c50"},  {0, "c50"},     {8.74, "c87"},
                                                    {8.76, "c88"}, {10.3, "c100"}, {std::nan(""), "c50"}};
    for (const auto& [rating, want] : cases) EXPECT_EQ(ColorClass(rating), want) << rating;
    const auto& palette = Palette();
    // Tenths from 50 to 100 inclusive make 51 entries. The size is asserted first because the loop
    // indexes by t - 50.
    ASSERT_EQ(palette.size(), 51u);
    for (int t = 50; t <= 100; ++t) {
        EXPECT_EQ(palette[t - 50].cls, "c" + std::to_string(t));
        EXPECT_EQ(palette[t - 50].color.background, RatingColor(t / 10.0).background);
    }
}

// 999 and 1000 sit on either side of the first comma. The lowest int64 has no positive
// counterpart, so it checks that the sign is handled without overflow.
TEST(FormatCount, GroupsThousands) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {-45000, "-45,000"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"}};
    for (const auto& [n, want] : cases) EXPECT_EQ(FormatCount(n), want);
}

TEST(SeasonURL, EncodesTheIdentifierAsOnePathSegment) {
    EXPECT_EQ(SeasonURL("tt0903747", 3), "https://www.imdb.com/title/tt0903747/episodes/?season=3");
    // Dots stay as they are while slashes, the question mark, quotes, spaces and angle brackets
    // are encoded, so the text cannot end the segment or start a query.
    EXPECT_EQ(ShowURL("a/../b?c=\"d\" <e>"), "https://www.imdb.com/title/a%2F..%2Fb%3Fc%3D%22d%22%20%3Ce%3E/");
}

TEST(BuildTvShowView, HeatmapHasSeasonColumnsEmptyCellsForUnratedAndAverages) {
    const std::vector<sqlc::Episode> list{Ep(1, 1, 1, 8.0f), Ep(2, 1, 2, 0.0f, 0), Ep(3, 1, 3, 9.0f),
                                          Ep(4, 2, 1, 7.0f)};
    const auto view = BuildTvShowView(Show(), list);
    const auto& hm = view["heatmap"];
    ASSERT_EQ(hm["seasons"].size(), 2u);
    EXPECT_EQ(hm["seasons"][0]["label"], "S1");
    EXPECT_EQ(hm["seasons"][1]["url"], "https://www.imdb.com/title/tt0903747/episodes/?season=2");
    // The longest season sets the number of rows: season 1 has three episodes and season 2 has
    // one.
    ASSERT_EQ(hm["rows"].size(), 3u);
    EXPECT_EQ(hm["rows"][0]["cells"][0]["r"], "8.0");
    EXPECT_EQ(hm["rows"][0]["cells"][0]["c"], "c80");
    EXPECT_EQ(hm["rows"][0]["cells"][0]["url"], "https://www.imdb.com/title/tt0903747/episodes/?season=1");
    const auto& unrated = hm["rows"][1]["cells"][0];
    EXPECT_FALSE(unrated.contains("r"));  // drawn empty, never as 0
    EXPECT_FALSE(unrated.contains("c"));
    EXPECT_NE(unrated["tip"].get<std::string>().find("no rating"), std::string::npos);
    EXPECT_TRUE(hm["rows"][1]["cells"][1].empty());  // season 2 has one episode only
    // Season 1's average leaves the unrated episode out: (8 + 9) / 2.
    EXPECT_EQ(hm["averages"][0]["r"], "8.5");
    EXPECT_EQ(hm["averages"][0]["c"], "c85");
    EXPECT_EQ(hm["averages"][1]["r"], "7.0");
}

TEST(BuildTvShowView, OrdersByAirOrderWithUnknownSeasonLast) {
    // The input is out of order on purpose: the unknown season comes first, season 1 last, and the
    // episodes of season 2 are swapped.
    const std::vector<sqlc::Episode> list{Ep(1, 0, 0, 6.0f), Ep(2, 2, 2, 7.0f), Ep(3, 2, 1, 8.0f), Ep(4, 1, 1, 9.0f)};
    const auto view = BuildTvShowView(Show(), list);
    const auto& seasons = view["heatmap"]["seasons"];
    ASSERT_EQ(seasons.size(), 3u);
    EXPECT_EQ(seasons[0]["label"], "S1");
    EXPECT_EQ(seasons[1]["label"], "S2");
    EXPECT_EQ(seasons[2]["label"], "S?");
    const auto points = Points(view["chart"]);
    ASSERT_EQ(points.size(), 4u);
    const std::string order[] = {"S1.E1", "S2.E1", "S2.E2", "S?.E0"};
    for (std::size_t i = 0; i < 4; ++i) {
        // Each tooltip has to begin with its episode's code, which identifies the point without
        // fixing the rest of the text.
        EXPECT_EQ(points[i]["tip"].get<std::string>().rfind(order[i], 0), 0u) << points[i]["tip"];
        if (i > 0) {
            // Strictly greater, so two episodes may not share a horizontal position.
            EXPECT_GT(D(points[i]["cx"]), D(points[i - 1]["cx"]));
        }
    }
}

TEST(BuildTvShowView, ChartHasOneMarkPerRatedEpisodeInsideThePlot) {
    std::vector<sqlc::Episode> list;
    // Ten seasons of 25: integer division gives the season and the remainder the number, so i = 26
    // is S2 E1. Ratings run from 6.0 to 8.9.
    for (int i = 1; i <= 250; ++i) list.push_back(Ep(i, (i - 1) / 25 + 1, (i - 1) % 25 + 1, 6.0f + (i % 30) / 10.0f));
    // Index 17 is S1 E18, which leaves 249 marks for 250 episodes.
    list[17].AvgRating = 0;  // one unrated episode: no mark
    const auto view = BuildTvShowView(Show(), list);
    const auto& chart = view["chart"];
    const auto points = Points(chart);
    EXPECT_EQ(points.size(), 249u);
    EXPECT_EQ(chart["seasons"].size(), 10u);
    const double top = D(chart["plot_top"]), bottom = D(chart["plot_bottom"]);
    const double left = D(chart["plot_left"]), right = D(chart["plot_right"]);
    for (const auto& p : points) {
        // A mark may lie on the top or bottom edge, but has to be clear of the left and right
        // ones.
        EXPECT_GE(D(p["cy"]), top);
        EXPECT_LE(D(p["cy"]), bottom);
        EXPECT_GT(D(p["cx"]), left);
        EXPECT_LT(D(p["cx"]), right);
    }
    for (std::size_t i = 0; i < chart["seasons"].size(); ++i) {
        // The two classes alternate by position, so neighbouring seasons can be told apart.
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
    // Both sides are formatted coordinates, so the comparison is of the text drawn, and a tiny
    // rounding difference in the fit does not show.
    EXPECT_EQ(s1["trend"]["y1"], points[0]["cy"]);  // exact fit on a straight line
    EXPECT_EQ(s1["trend"]["y2"], points[2]["cy"]);
    EXPECT_EQ(s1["avg"]["y"], points[1]["cy"]);  // mean 8.0 is the middle point's height
    EXPECT_EQ(s1["avg"]["label"], "8.00");
    EXPECT_LT(D(points[2]["cy"]), D(points[0]["cy"]));
    const auto& s2 = chart["seasons"][1];
    // Vertical positions grow downwards, so a fall from 9.0 to 7.0 ends at the larger value.
    EXPECT_GT(D(s2["trend"]["y2"]), D(s2["trend"]["y1"]));
    const auto& s3 = chart["seasons"][2];  // one episode: an average but no trend
    EXPECT_TRUE(s3["has_avg"].get<bool>());
    EXPECT_FALSE(s3["has_trend"].get<bool>());
    EXPECT_FALSE(s3.contains("trend"));
}

// The first and last tick labels give the range. In these cases it starts one below the whole
// number under the lowest rating and ends at the whole number above the highest: 8.1 to 9.6 gives
// 7 to 10, and 2.0 to 5.5 gives 1 to 6.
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
        // Takes a copy, because the view is a temporary that is gone after this statement; a
        // reference into it would dangle.
        const auto ticks = BuildTvShowView(Show(), list)["chart"]["ticks"];
        // Reading the front or back of an empty array is undefined, so the test has to stop here.
        ASSERT_FALSE(ticks.empty());
        EXPECT_EQ(ticks.front()["label"], c.lo);
        EXPECT_EQ(ticks.back()["label"], c.hi);
    }
}

TEST(BuildTvShowView, BestAndWorstFiveBreakTiesByVotesAndNeverOverlap) {
    std::vector<sqlc::Episode> list;
    const float ratings[] = {9.0f, 9.0f, 8.0f, 7.0f, 6.0f, 9.5f, 5.0f, 8.5f, 4.0f, 7.5f, 0.0f, 6.5f};
    // Votes rise with the episode number, so of the two rated 9.0, E2 with 101 votes comes before
    // E1 with 100.
    for (int i = 0; i < 12; ++i) list.push_back(Ep(i + 1, 1, i + 1, ratings[i], 100 + i));
    const auto view = BuildTvShowView(Show(), list);
    std::vector<std::string> best, worst;
    for (const auto& e : view["best"]) best.push_back(e["code"]);
    for (const auto& e : view["worst"]) worst.push_back(e["code"]);
    EXPECT_EQ(best, (std::vector<std::string>{"S1.E6", "S1.E2", "S1.E1", "S1.E8", "S1.E3"}));
    // Of the eleven rated episodes, E10 at 7.5 falls between the two lists. E11 is unrated and
    // must not appear as the worst.
    EXPECT_EQ(worst, (std::vector<std::string>{"S1.E9", "S1.E7", "S1.E5", "S1.E12", "S1.E4"}));

    const std::vector<sqlc::Episode> few{Ep(1, 1, 1, 8.0f), Ep(2, 1, 2, 7.0f), Ep(3, 1, 3, 9.0f)};
    const auto small = BuildTvShowView(Show(), few);
    EXPECT_EQ(small["best"].size(), 3u);
    // All three rated episodes are already among the best, so nothing is left for the worst list.
    EXPECT_TRUE(small["worst"].empty());
}

TEST(BuildTvShowView, HeadlineFiguresAreFormattedAndEpisodeTextIsKeptAsData) {
    const std::vector<sqlc::Episode> list{Ep(1, 1, 1, 8.0f, 5, "<script>alert(1)</script>"), Ep(2, 1, 2, 0.0f, 0)};
    const auto view = BuildTvShowView(Show(), list);
    EXPECT_EQ(view["name"], "Breaking Bad");
    EXPECT_EQ(view["show_url"], "https://www.imdb.com/title/tt0903747/");
    EXPECT_EQ(view["stats"]["avg"], "8.50");
    EXPECT_EQ(view["stats"]["median"], "8.60");
    // The votes come from the summary, not from adding up the episodes, which have 5 between them.
    // The episode, rated and season counts below come from the list.
    EXPECT_EQ(view["stats"]["votes"], "1,234,567");
    EXPECT_EQ(view["stats"]["episodes"], "2");
    EXPECT_EQ(view["stats"]["rated"], "1");
    EXPECT_EQ(view["stats"]["seasons"], "1");
    // Escaping is the template's job; the model carries the title unchanged.
    EXPECT_EQ(view["best"][0]["name"], "<script>alert(1)</script>");
    // The tooltip has a line for the title, one for date, rating and votes, and one for the plot.
    EXPECT_EQ(view["best"][0]["tip"], "S1.E1 · <script>alert(1)</script>\n2010-01-01 · rated 8.0 from 5 votes");
    EXPECT_EQ(view["best"][0]["label"], "S1 E1, <script>alert(1)</script>, 8.0");
}

}  // namespace
}  // namespace showdial::handlers
