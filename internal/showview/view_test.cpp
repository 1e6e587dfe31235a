#include "internal/showview/view.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "internal/showview/rating_scale.hpp"

namespace showdial::showview {
namespace {

using namespace std::chrono;

sqlc::Episode Ep(int id, int season, int number, float rating, int votes = 100, std::string name = "") {
    sqlc::Episode e{};
    e.ID = id, e.TvShowID = 1, e.Season = season, e.Episode = number;
    e.Released.Time = sys_days{year{2010} / month{1} / day{static_cast<unsigned>(number)}};
    e.Released.Valid = true;
    e.Name = name.empty() ? "Episode " + std::to_string(id) : name;
    e.AvgRating = rating, e.VoteCount = votes;
    return e;
}

double D(const nlohmann::json& v) { return std::stod(v.get<std::string>()); }

// The chart's points of every season, in air order.
std::vector<nlohmann::json> Points(const nlohmann::json& chart) {
    std::vector<nlohmann::json> all;
    for (const auto& season : chart["seasons"]) {
        for (const auto& p : season["points"]) all.push_back(p);
    }
    return all;
}

ShowSummary Show() { return ShowSummary{"tt0903747", "Breaking Bad", 8.5, 8.6, 1234567}; }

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
        EXPECT_EQ(points[i]["tip"].get<std::string>().rfind(order[i], 0), 0u) << points[i]["tip"];
        if (i > 0) {
            EXPECT_GT(D(points[i]["cx"]), D(points[i - 1]["cx"]));
        }
    }
}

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

TEST(BuildTvShowView, BestAndWorstFiveBreakTiesByVotesAndNeverOverlap) {
    std::vector<sqlc::Episode> list;
    const float ratings[] = {9.0f, 9.0f, 8.0f, 7.0f, 6.0f, 9.5f, 5.0f, 8.5f, 4.0f, 7.5f, 0.0f, 6.5f};
    for (int i = 0; i < 12; ++i) list.push_back(Ep(i + 1, 1, i + 1, ratings[i], 100 + i));
    const auto view = BuildTvShowView(Show(), list);
    std::vector<std::string> best, worst;
    for (const auto& e : view["best"]) best.push_back(e["code"]);
    for (const auto& e : view["worst"]) worst.push_back(e["code"]);
    EXPECT_EQ(best, (std::vector<std::string>{"S1.E6", "S1.E2", "S1.E1", "S1.E8", "S1.E3"}));
    EXPECT_EQ(worst, (std::vector<std::string>{"S1.E9", "S1.E7", "S1.E5", "S1.E12", "S1.E4"}));

    const std::vector<sqlc::Episode> few{Ep(1, 1, 1, 8.0f), Ep(2, 1, 2, 7.0f), Ep(3, 1, 3, 9.0f)};
    const auto small = BuildTvShowView(Show(), few);
    EXPECT_EQ(small["best"].size(), 3u);
    EXPECT_TRUE(small["worst"].empty());
}

TEST(BuildTvShowView, HeadlineFiguresAreFormattedAndEpisodeTextIsKeptAsData) {
    const std::vector<sqlc::Episode> list{Ep(1, 1, 1, 8.0f, 5, "<script>alert(1)</script>"), Ep(2, 1, 2, 0.0f, 0)};
    const auto view = BuildTvShowView(Show(), list);
    EXPECT_EQ(view["name"], "Breaking Bad");
    EXPECT_EQ(view["show_url"], "https://www.imdb.com/title/tt0903747/");
    EXPECT_EQ(view["stats"]["avg"], "8.50");
    EXPECT_EQ(view["stats"]["median"], "8.60");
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
}  // namespace showdial::showview

namespace showdial::showview {
namespace {

// Row label -> the codes of its cells ("" for an empty cell), season by season.
std::map<std::string, std::vector<std::string>> Grid(const nlohmann::json& heatmap) {
    std::map<std::string, std::vector<std::string>> grid;
    for (const auto& row : heatmap["rows"]) {
        auto& cells = grid[row["label"].get<std::string>()];
        for (const auto& cell : row["cells"]) {
            const std::string label = cell.value("label", "");
            cells.push_back(label.substr(0, label.find(',')));
        }
    }
    return grid;
}

TEST(BuildTvShowView, HeatmapCellsSitInTheirEpisodeNumbersRow) {
    // Season 1 lacks E2, season 2 has two episodes numbered 3 and one without a number.
    const std::vector<sqlc::Episode> list{Ep(1, 1, 1, 8.0f), Ep(2, 1, 3, 0.0f, 0), Ep(3, 2, 1, 7.0f), Ep(4, 2, 2, 7.5f),
                                          Ep(5, 2, 3, 7.1f), Ep(6, 2, 3, 7.2f),    Ep(7, 2, 0, 6.0f)};
    const auto view = BuildTvShowView(Show(), list);
    const auto grid = Grid(view["heatmap"]);
    using Row = std::vector<std::string>;
    EXPECT_EQ(grid.at("E1"), (Row{"S1 E1", "S2 E1"}));
    EXPECT_EQ(grid.at("E2"), (Row{"", "S2 E2"}));  // missing number: an empty cell, not E3 moved up
    EXPECT_EQ(grid.at("E3"), (Row{"S1 E3", "S2 E3"}));
    ASSERT_EQ(view["heatmap"]["rows"].size(), 5u);
    // Unknown and repeated numbers go to trailing rows, in air order.
    EXPECT_EQ(view["heatmap"]["rows"][3]["label"], "E?");
    EXPECT_EQ(view["heatmap"]["rows"][3]["cells"][1]["label"].get<std::string>().rfind("S2 E0", 0), 0u);
    EXPECT_EQ(view["heatmap"]["rows"][4]["cells"][1]["label"].get<std::string>().rfind("S2 E3", 0), 0u);
    EXPECT_TRUE(view["heatmap"]["rows"][4]["cells"][0].empty());
    // The unrated S1.E3 is a cell without a rating; the accessible name says so.
    const auto& unrated = view["heatmap"]["rows"][2]["cells"][0];
    EXPECT_FALSE(unrated.contains("r"));
    EXPECT_EQ(unrated["label"], "S1 E3, Episode 2, no rating yet");

    // A stray large number does not make hundreds of empty rows.
    const std::vector<sqlc::Episode> stray{Ep(1, 1, 1, 8.0f), Ep(2, 1, 2, 8.0f), Ep(3, 1, 900, 8.0f)};
    const auto rows = BuildTvShowView(Show(), stray)["heatmap"]["rows"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2]["label"], "E900");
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

TEST(BuildTvShowView, EpisodesLinkToTheirOwnPageAndTheTooltipHasDateOrYearAndThePlot) {
    std::vector<sqlc::Episode> list{Ep(1, 1, 1, 8.0f, 1500), Ep(2, 1, 2, 7.0f, 20)};
    list[0].TtImdb = "tt0959621";
    list[0].Plot = "  A chemistry teacher turns. He cooks with a former student! More.";
    list[1].Released = {};
    list[1].AirYear = 2008;
    const auto view = BuildTvShowView(Show(), list);
    const auto& points = view["chart"]["seasons"][0]["points"];
    EXPECT_EQ(points[0]["url"], "https://www.imdb.com/title/tt0959621/");
    EXPECT_EQ(points[1]["url"], "https://www.imdb.com/title/tt0903747/episodes/?season=1");
    EXPECT_EQ(points[0]["tip"],
              "S1.E1 · Episode 1\n2010-01-01 · rated 8.0 from 1,500 votes\nA chemistry teacher turns.");
    EXPECT_EQ(points[1]["tip"], "S1.E2 · Episode 2\n2008 · rated 7.0 from 20 votes");
    EXPECT_EQ(points[0]["label"], "S1 E1, Episode 1, 8.0");
    EXPECT_EQ(view["best"][0]["plot"], "A chemistry teacher turns.");
    EXPECT_EQ(view["best"][0]["url"], "https://www.imdb.com/title/tt0959621/");
    EXPECT_EQ(view["best"][1]["date"], "2008");
    // The season header still opens the season's list.
    EXPECT_EQ(view["heatmap"]["seasons"][0]["url"], "https://www.imdb.com/title/tt0903747/episodes/?season=1");
}

TEST(BuildTvShowView, NoRatedEpisodeMeansNoFigureAndSaysSo) {
    const std::vector<sqlc::Episode> list{Ep(1, 1, 1, 0.0f, 0), Ep(2, 1, 2, 0.0f, 0)};
    for (const std::optional<double> given : {std::optional<double>(), std::optional<double>(0.0)}) {
        const auto view = BuildTvShowView(ShowSummary{"tt1", "New Show", given, given, 0}, list);
        EXPECT_FALSE(view["stats"]["has_avg"].get<bool>());
        EXPECT_FALSE(view["stats"]["has_median"].get<bool>());
        EXPECT_EQ(view["stats"]["avg"], "no ratings yet");
        EXPECT_EQ(view["stats"]["median"], "no ratings yet");
        EXPECT_EQ(view["description"], "New Show — 2 episodes, no ratings yet");
        EXPECT_FALSE(view["heatmap"]["averages"][0].contains("r"));
        EXPECT_FALSE(view["has_ranking"].get<bool>());
    }
    const std::vector<sqlc::Episode> one{Ep(1, 1, 1, 9.0f)};
    const auto rated = BuildTvShowView(ShowSummary{"tt1", "Breaking Bad", 8.96, 9.0, 10}, one);
    EXPECT_EQ(rated["description"], "Breaking Bad — 1 episode, average 9.0");
    EXPECT_EQ(rated["stats"]["avg"], "8.96");
}

TEST(BuildTvShowView, SaysWhenTheRatingsWereReadAndFromWhereWithTheDatasetsCredit) {
    platform::pg::DbTimestamp updated;
    updated.Valid = true;
    updated.Time = sys_days{year{2026} / month{12} / day{3}} + hours{23};
    const std::vector<sqlc::Episode> list{Ep(1, 1, 1, 8.0f)};
    struct Case {
        std::string source, label;
        bool credit;
    };
    const Case cases[] = {{"datasets", "IMDb's official datasets", true},
                          {"pages", "IMDb's episode pages", false},
                          {"graphql", "IMDb's episode data service", false},
                          {"", "", false}};
    for (const Case& c : cases) {
        const auto view = BuildTvShowView(Show(), list, ShowOrigin{updated, c.source});
        EXPECT_EQ(view["as_of"], "2026-12-03");
        EXPECT_EQ(view["source"], c.label);
        EXPECT_EQ(view["credit"],
                  c.credit ? "Information courtesy of IMDb (https://www.imdb.com). Used with permission." : "");
    }
    EXPECT_EQ(BuildTvShowView(Show(), list)["as_of"], "");
}

TEST(FirstSentence, EndsAtTheFirstStopFollowedByABlankAndCutsLongText) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"  One. Two.", "One."},
        {"Mr.Smith goes. Away", "Mr.Smith goes."},
        {"What? No!", "What?"},
        {"No stop at all", "No stop at all"},
        {"Version 2.0 ships. Then", "Version 2.0 ships."},
    };
    for (const auto& [plot, want] : cases) EXPECT_EQ(FirstSentence(plot), want) << plot;
    const std::string long_text = std::string(30, 'a') + " " + std::string(10, 'b') + "é" + std::string(40, 'c');
    const std::string cut = FirstSentence(long_text, 50);
    EXPECT_EQ(cut, std::string(30, 'a') + "…");  // at the last blank
    // Never inside a character.
    EXPECT_EQ(FirstSentence(std::string(48, 'a') + "éé", 49), std::string(48, 'a') + "…");
}

}  // namespace
}  // namespace showdial::showview
