// The show page's view model as a whole: air order, rankings, headline figures, links, tooltips
// and where the ratings came from.
#include "internal/showview/view.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "internal/showview/test_episodes.hpp"

namespace showdial::showview {
namespace {

using namespace test;

using namespace std::chrono;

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

}  // namespace
}  // namespace showdial::showview
