// The show page's view model as a whole: air order, rankings, headline figures, links, the
// episode table (what the tooltips read), the options of the address and where the ratings came
// from.
#include "internal/showview/view.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "internal/showview/test_episodes.hpp"

namespace showdial::showview {
namespace {

using namespace test;

using namespace std::chrono;

// Points is compared with the rows index by index, so the chart and the table must share one order
// for this test to pass.
TEST(BuildTvShowView, OrdersByAirOrderWithUnknownSeasonLast) {
    // The input is deliberately shuffled: the episode without a season comes first and S2.E2
    // stands before S2.E1, so leaving the list as given fails on both season and episode order.
    const std::vector<sqlc::Episode> list{Ep(1, 0, 0, 6.0f), Ep(2, 2, 2, 7.0f), Ep(3, 2, 1, 8.0f), Ep(4, 1, 1, 9.0f)};
    const auto view = BuildTvShowView(Show(), list);
    const auto& seasons = view["heatmap"]["seasons"];
    ASSERT_EQ(seasons.size(), 3u);
    EXPECT_EQ(seasons[0]["label"], "S1");
    EXPECT_EQ(seasons[1]["label"], "S2");
    EXPECT_EQ(seasons[2]["label"], "?");
    const auto points = Points(view["chart"]);
    ASSERT_EQ(points.size(), 4u);
    const std::string order[] = {"S1.E1", "S2.E1", "S2.E2", "S?.E0"};
    for (std::size_t i = 0; i < 4; ++i) {
        // rfind with position 0 looks only at the start of the text, so this is a prefix check;
        // the title goes on after the code with the rating.
        EXPECT_EQ(points[i]["title"].get<std::string>().rfind(order[i], 0), 0u) << points[i]["title"];
        // Mark and row carry the same ref, which is how a mark in the chart finds its row in the
        // table.
        EXPECT_EQ(points[i]["ref"], view["rows"][i]["ref"]);
        EXPECT_EQ(view["rows"][i]["code"], order[i]);
        if (i > 0) {
            // Strictly greater, also across the step from one season to the next: two episodes may
            // not share a horizontal position.
            EXPECT_GT(D(points[i]["cx"]), D(points[i - 1]["cx"]));
        }
    }
}

TEST(BuildTvShowView, BestAndWorstFiveBreakTiesByVotesAndNeverOverlap) {
    std::vector<sqlc::Episode> list;
    // Eleven of the twelve are rated. Best takes 9.5, 9.0, 9.0, 8.5, 8.0 and worst takes 4.0, 5.0,
    // 6.0, 6.5, 7.0, which leaves E10 (7.5) in neither list. E11 has a stored 0 and must not turn
    // up as the worst.
    const float ratings[] = {9.0f, 9.0f, 8.0f, 7.0f, 6.0f, 9.5f, 5.0f, 8.5f, 4.0f, 7.5f, 0.0f, 6.5f};
    // Votes grow with the episode number, so of the two episodes rated 9.0, E2 with 101 votes must
    // come before E1 with 100.
    for (int i = 0; i < 12; ++i) list.push_back(Ep(i + 1, 1, i + 1, ratings[i], 100 + i));
    const auto view = BuildTvShowView(Show(), list);
    std::vector<std::string> best, worst;
    for (const auto& e : view["best"]) best.push_back(e["code"]);
    for (const auto& e : view["worst"]) worst.push_back(e["code"]);
    EXPECT_EQ(best, (std::vector<std::string>{"S1.E6", "S1.E2", "S1.E1", "S1.E8", "S1.E3"}));
    EXPECT_EQ(worst, (std::vector<std::string>{"S1.E9", "S1.E7", "S1.E5", "S1.E12", "S1.E4"}));

    const std::vector<sqlc::Episode> few{Ep(1, 1, 1, 8.0f), Ep(2, 1, 2, 7.0f), Ep(3, 1, 3, 9.0f)};
    // With three rated episodes the odd one goes to the best list: 9.0 and 8.0 there, 7.0 alone in
    // the worst.
    const auto small = BuildTvShowView(Show(), few);
    // Few episodes: the two lists share them out rather than repeat each other.
    ASSERT_EQ(small["best"].size(), 2u);
    ASSERT_EQ(small["worst"].size(), 1u);
    EXPECT_EQ(small["best"][0]["code"], "S1.E3");
    EXPECT_EQ(small["best"][1]["code"], "S1.E1");
    EXPECT_EQ(small["worst"][0]["code"], "S1.E2");
    // A single rated episode counts as best only, so the worst list is empty rather than a copy of
    // it.
    const std::vector<sqlc::Episode> one{Ep(1, 1, 1, 8.0f)};
    EXPECT_EQ(BuildTvShowView(Show(), one)["best"].size(), 1u);
    EXPECT_TRUE(BuildTvShowView(Show(), one)["worst"].empty());
}

TEST(BuildTvShowView, HeadlineFiguresAreFormattedAndEpisodeTextIsKeptAsData) {
    // The second episode is unrated: it counts among the 2 episodes but not among the rated, and
    // it adds no row to the rankings.
    const std::vector<sqlc::Episode> list{Ep(1, 1, 1, 8.0f, 5, "<script>alert(1)</script>"), Ep(2, 1, 2, 0.0f, 0)};
    const auto view = BuildTvShowView(Show(), list);
    EXPECT_EQ(view["name"], "Breaking Bad");
    EXPECT_EQ(view["show_url"], "https://www.imdb.com/title/tt0903747/");
    // Average, median and votes come from the show's summary and are not worked out from the list,
    // whose only rating is 8.0 with 5 votes.
    EXPECT_EQ(view["stats"]["avg"], "8.50");
    EXPECT_EQ(view["stats"]["median"], "8.60");
    EXPECT_EQ(view["stats"]["votes"], "1,234,567");
    EXPECT_EQ(view["stats"]["episodes"], "2");
    EXPECT_EQ(view["stats"]["rated"], "1");
    EXPECT_EQ(view["stats"]["seasons"], "1");
    // Escaping is the template's job; the model carries the title unchanged.
    EXPECT_EQ(view["best"][0]["name"], "<script>alert(1)</script>");
    EXPECT_EQ(view["rows"][0]["name"], "<script>alert(1)</script>");
    // The unrated episode's row has neither rating nor votes, never a 0.
    EXPECT_EQ(view["rows"][1]["r"], "");
    EXPECT_EQ(view["rows"][1]["votes"], "");
}

TEST(BuildTvShowView, EpisodesLinkToTheirOwnPageAndTheirRowHasDateOrYearAndThePlot) {
    // The first episode gets a title id, a date and a plot, the second only a year, so each
    // fallback can be compared with the full case in one view.
    std::vector<sqlc::Episode> list{Ep(1, 1, 1, 8.0f, 1500), Ep(2, 1, 2, 7.0f, 20)};
    list[0].TtImdb = "tt0959621";
    list[0].Plot = "  A chemistry teacher turns. He cooks with a former student! More.";
    // With the full date cleared, the row has to fall back to the bare air year; the first episode
    // keeps the date the helper gave it.
    list[1].Released = {};
    list[1].AirYear = 2008;
    const auto view = BuildTvShowView(Show(), list);
    const auto& points = view["chart"]["seasons"][0]["points"];
    // A mark points at its row; the row links to the episode's page, else its season's list.
    EXPECT_EQ(points[0]["url"], "#e0");
    EXPECT_EQ(points[1]["url"], "#e1");
    EXPECT_EQ(view["rows"][1]["url"], "https://www.imdb.com/title/tt0903747/episodes/?season=1");
    // The mark's title is the code and the rating with one decimal; name and plot are left to the
    // row it points at.
    EXPECT_EQ(points[0]["title"], "S1.E1 · 8.0");
    const auto& rows = view["rows"];
    EXPECT_EQ(rows[0]["url"], "https://www.imdb.com/title/tt0959621/");
    EXPECT_EQ(rows[0]["date"], "2010-01-01");
    EXPECT_EQ(rows[0]["r"], "8.0");
    EXPECT_EQ(rows[0]["votes"], "1,500");
    EXPECT_EQ(rows[0]["plot"], "A chemistry teacher turns.");
    EXPECT_EQ(rows[1]["date"], "2008");
    EXPECT_EQ(view["best"][0]["plot"], "A chemistry teacher turns.");
    EXPECT_EQ(view["best"][0]["url"], "https://www.imdb.com/title/tt0959621/");
    // Two rated episodes are shared out one to each list, so the 7.0 is the worst and shows its
    // year where a date would stand.
    EXPECT_EQ(view["worst"][0]["date"], "2008");
    // The season header opens the season's own view.
    EXPECT_EQ(view["heatmap"]["seasons"][0]["url"], "/tvshow?ttid=tt0903747&season=1");
}

TEST(BuildTvShowView, TheTableFollowsTheOrderAskedForAndTheControlsKeepTheOtherChoices) {
    // S1.E1 and S2.E1 tie at 7.0 with 300 and 900 votes, and S1.E2 is unrated, so sorting by
    // rating needs both the tie rule and the rule for missing ratings.
    const std::vector<sqlc::Episode> list{Ep(1, 1, 1, 7.0f, 300), Ep(2, 1, 2, 0.0f, 0), Ep(3, 1, 3, 9.0f, 100),
                                          Ep(4, 2, 1, 7.0f, 900)};
    struct Case {
        std::string sort;
        std::vector<std::string> codes;
    };
    // An empty or unknown sort word gives air order. By votes the rows run 900, 300, 100, 0.
    const Case cases[] = {{"", {"S1.E1", "S1.E2", "S1.E3", "S2.E1"}},
                          {"rating", {"S1.E3", "S2.E1", "S1.E1", "S1.E2"}},  // ties by votes, unrated last
                          {"votes", {"S2.E1", "S1.E1", "S1.E3", "S1.E2"}},
                          {"nonsense", {"S1.E1", "S1.E2", "S1.E3", "S2.E1"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sort);
        // Scale and threshold stay the same in each case, so the links checked below must carry
        // them along whatever the sort word is.
        const auto options = ReadViewOptions("full", c.sort, "8.5");
        const auto view = BuildTvShowView(Show(), list, {}, options);
        std::vector<std::string> codes;
        for (const auto& row : view["rows"]) codes.push_back(row["code"]);
        EXPECT_EQ(codes, c.codes);
        const auto& controls = view["controls"];
        EXPECT_TRUE(controls["full_scale"].get<bool>());
        // The link sets its own choice, sort=rating, and repeats the other two; it is the same
        // address whichever order is current.
        EXPECT_EQ(controls["sort_rating_url"], "/tvshow?ttid=tt0903747&scale=full&sort=rating&good=8.5#all");
        // The default scale is expressed by leaving the parameter out, so the link back to it must
        // not contain "scale=" at all.
        EXPECT_EQ(controls["scale_show_url"].get<std::string>().find("scale="), std::string::npos);
        // The full scale spans 1 to 10 although the ratings here lie between 7.0 and 9.0.
        EXPECT_EQ(view["chart"]["lo"], "1");
        EXPECT_EQ(view["chart"]["hi"], "10");
    }
}

TEST(ReadViewOptions, TakesOnlyValuesItKnows) {
    struct Case {
        std::string scale, sort, good;
        ViewOptions want;
    };
    // Each field falls back on its own: "FULL" is refused because case matters, yet "votes" beside
    // it still counts. 8.45 is rounded to 8.5, while a number out of range, trailing characters or
    // "nan" leave the default threshold.
    const Case cases[] = {
        {"", "", "", {}},
        {"full", "rating", "8", {true, EpisodeOrder::Rating, 8.0}},
        {"FULL", "votes", "8.45", {false, EpisodeOrder::Votes, 8.5}},
        {"fit", "air", "11", {}},
        {"", "", "abc", {}},
        {"", "", "7.5x", {}},
        {"", "", "nan", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadViewOptions(c.scale, c.sort, c.good), c.want) << c.scale << "|" << c.sort << "|" << c.good;
    }
    // Season 0 stands for the episodes without a readable season, so it must be written out and
    // not be taken for no season chosen.
    EXPECT_EQ(PageAddress("tt0903747", {}, 0), "/tvshow?ttid=tt0903747&season=0");
}

TEST(FactsLine, WritesYearsGenresAndTheSeriesRating) {
    struct Case {
        ShowFacts facts;
        std::string want;
    };
    // A missing end year leaves the range open, equal years shrink to one, and parts without data
    // vanish along with their separator. A rating of 0.0 counts as none and takes its 5 votes with
    // it; blank genres between commas are dropped.
    const Case cases[] = {
        {{2008, 2013, "Crime,Drama,Thriller", 9.5, 2'700'000}, "2008–2013 · Crime, Drama, Thriller · IMDb 9.5 from 2.7M votes"},
        {{2019, std::nullopt, "Drama", 8.7, 13'400}, "2019– · Drama · IMDb 8.7 from 13K votes"},
        {{2010, 2010, "", std::nullopt, std::nullopt}, "2010"},
        {{std::nullopt, std::nullopt, "", 7.0, 950}, "IMDb 7.0 from 950 votes"},
        {{std::nullopt, std::nullopt, "", std::nullopt, std::nullopt}, ""},
        {{2000, 2004, " Comedy , ,Family", 0.0, 5}, "2000–2004 · Comedy, Family"},
    };
    for (const Case& c : cases) EXPECT_EQ(FactsLine(c.facts), c.want);
    EXPECT_EQ(FormatVotesShort(1'000'000), "1M");
    // 999,499 is the last count that rounds to 999 thousand; one more would round to 1000. Small
    // multiples keep a decimal, as 1.26 thousand becomes 1.3K, but a zero decimal is dropped, as
    // in 1M.
    EXPECT_EQ(FormatVotesShort(999'499), "999K");
    EXPECT_EQ(FormatVotesShort(1'260), "1.3K");
}

TEST(BuildTvShowView, NoRatedEpisodeMeansNoFigureAndSaysSo) {
    const std::vector<sqlc::Episode> list{Ep(1, 1, 1, 0.0f, 0), Ep(2, 1, 2, 0.0f, 0)};
    // A missing summary figure and a stored 0.0 must read the same, so both go through the same
    // checks.
    for (const std::optional<double> given : {std::optional<double>(), std::optional<double>(0.0)}) {
        const auto view = BuildTvShowView(ShowSummary{"tt1", "New Show", given, given, 0}, list);
        EXPECT_FALSE(view["stats"]["has_avg"].get<bool>());
        EXPECT_FALSE(view["stats"]["has_median"].get<bool>());
        EXPECT_EQ(view["stats"]["avg"], "no ratings yet");
        EXPECT_EQ(view["stats"]["median"], "no ratings yet");
        EXPECT_EQ(view["description"], "New Show — 2 episodes, no ratings yet");
        // The key itself must be absent for a season without ratings; a 0 there would look like an
        // average.
        EXPECT_FALSE(view["heatmap"]["averages"][0].contains("r"));
        EXPECT_FALSE(view["has_ranking"].get<bool>());
    }
    const std::vector<sqlc::Episode> one{Ep(1, 1, 1, 9.0f)};
    // The description rounds 8.96 to one decimal, 9.0, and uses the singular for one episode; the
    // headline figure keeps two decimals.
    const auto rated = BuildTvShowView(ShowSummary{"tt1", "Breaking Bad", 8.96, 9.0, 10}, one);
    EXPECT_EQ(rated["description"], "Breaking Bad — 1 episode, average 9.0");
    EXPECT_EQ(rated["stats"]["avg"], "8.96");
}

TEST(BuildTvShowView, SaysWhenTheRatingsWereReadAndFromWhereWithTheDatasetsCredit) {
    platform::pg::DbTimestamp updated;
    updated.Valid = true;
    // The time is 23:00 UTC, so turning it into a zone ahead of UTC before taking the date would
    // show the 4th and fail.
    updated.Time = sys_days{year{2026} / month{12} / day{3}} + hours{23};
    const std::vector<sqlc::Episode> list{Ep(1, 1, 1, 8.0f)};
    struct Case {
        std::string source, label;
        bool credit;
    };
    // Only the datasets carry the credit line. An empty source gives an empty label, but the date
    // is still shown.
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
