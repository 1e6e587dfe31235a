// One season's view and the show's story line: the season's own episodes and figures, the ways
// to the seasons beside it, and the story told from the seasons' averages.
#include <gtest/gtest.h>

#include "internal/showview/test_episodes.hpp"
#include "internal/showview/view.hpp"

namespace showdial::showview {
namespace {

using namespace test;

// Seasons 1 to 3 and one episode stored under season 0. Season 2 carries the mixed case: three
// rated episodes and a fourth with rating 0 and no votes, which counts as an episode but not in
// the averages.
std::vector<sqlc::Episode> ThreeSeasonsAndUnnumbered() {
    return {Ep(1, 1, 1, 8.0f), Ep(2, 1, 2, 9.0f), Ep(3, 2, 1, 6.0f, 50), Ep(4, 2, 2, 7.0f), Ep(5, 2, 3, 8.5f),
            Ep(6, 2, 4, 0.0f, 0), Ep(7, 3, 1, 7.5f), Ep(8, 0, 1, 5.0f)};
}

TEST(BuildSeasonView, HoldsExactlyThatSeasonsEpisodesAndItsFigures) {
    const auto list = ThreeSeasonsAndUnnumbered();
    const auto view = BuildSeasonView(Show(), list, 2);
    ASSERT_TRUE(view);
    EXPECT_EQ((*view)["season_name"], "Season 2");
    std::vector<std::string> codes;
    for (const auto& row : (*view)["rows"]) codes.push_back(row["code"]);
    // The unrated S2.E4 keeps its row, and the default options list the rows in air order.
    EXPECT_EQ(codes, (std::vector<std::string>{"S2.E1", "S2.E2", "S2.E3", "S2.E4"}));
    const auto& f = (*view)["figures"];
    EXPECT_EQ(f["episodes"], "4");
    EXPECT_EQ(f["avg"], "7.17");     // (6 + 7 + 8.5) / 3, the unrated one left out
    EXPECT_EQ(f["median"], "7.00");
    EXPECT_EQ(f["spread"], "1.03");  // population standard deviation
    EXPECT_EQ(f["low"], "6.0");
    EXPECT_EQ(f["high"], "8.5");
    EXPECT_EQ((*view)["best_one"]["code"], "S2.E3");
    // The worst is the 6.0 of S2.E1; the 0 stored for S2.E4 means no rating and must not win here.
    EXPECT_EQ((*view)["worst_one"]["code"], "S2.E1");
    // Default options add nothing to an address, so only the identifier and the season appear.
    EXPECT_EQ((*view)["prev"]["url"], "/tvshow?ttid=tt0903747&season=1");
    EXPECT_EQ((*view)["next"]["url"], "/tvshow?ttid=tt0903747&season=3");
    EXPECT_EQ((*view)["show_address"], "/tvshow?ttid=tt0903747");
    // Every rated episode is a mark, whatever the width.
    EXPECT_EQ((*view)["chart"]["points_cls"], "p0");
    // Three marks for four episodes, because the unrated one has no point.
    EXPECT_EQ(Points((*view)["chart"]).size(), 3u);
}

TEST(BuildSeasonView, FirstLastUnnumberedAndMissingSeasons) {
    const auto list = ThreeSeasonsAndUnnumbered();
    const auto first = BuildSeasonView(Show(), list, 1);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->contains("prev"));
    EXPECT_EQ((*first)["next"]["name"], "Season 2");
    // The episodes without a season are the last group, after season 3.
    const auto unnumbered = BuildSeasonView(Show(), list, 0);
    ASSERT_TRUE(unnumbered);
    EXPECT_EQ((*unnumbered)["season_name"], "Episodes without a season");
    // Season 0 sorts behind all numbered seasons, so its neighbour is season 3 before it and there
    // is none after it.
    EXPECT_EQ((*unnumbered)["prev"]["url"], "/tvshow?ttid=tt0903747&season=3");
    EXPECT_FALSE(unnumbered->contains("next"));
    ASSERT_EQ((*unnumbered)["rows"].size(), 1u);
    EXPECT_EQ((*unnumbered)["rows"][0]["code"], "S?.E1");
    // The list holds season 1 only. That matters for -3: any request of 0 or below would find a
    // group if the list had an episode without a season.
    for (const int missing : {4, 99, -3}) {
        const std::vector<sqlc::Episode> numbered{Ep(1, 1, 1, 8.0f)};
        EXPECT_FALSE(BuildSeasonView(Show(), numbered, missing)) << missing;
    }
    // The temporary list lives until the end of this full expression, which covers the whole call
    // that reads it through a span.
    EXPECT_FALSE(BuildSeasonView(Show(), ThreeSeasonsAndUnnumbered(), 4));
}

// The cases cover each ending of the line in turn: a falling run, a rising run, averages close
// together, and none of these. In the third, seasons 1 and 3 tie at 8.0 and the earlier is named
// lowest; its final rise from 8.0 to 8.2 spans just two seasons, too few for a run.
TEST(StoryLine, TellsTheBestAndLowestSeasonAndALastRunOfFallingSeasons) {
    struct Case {
        std::vector<float> seasonRatings;  // one episode per season
        std::string want;
    };
    const Case cases[] = {
        {{8.0f, 8.9f, 8.5f, 8.1f, 7.2f, 4.4f},
         "Best season: 2 (8.9). Lowest: 6 (4.4). After season 2 every season averaged below the one before."},
        {{7.0f, 7.4f, 7.9f, 8.2f}, "Best season: 4 (8.2). Lowest: 1 (7.0). From season 1 on every season averaged above "
                                   "the one before."},
        {{8.0f, 8.1f, 8.0f, 8.2f}, "Best season: 4 (8.2). Lowest: 1 (8.0). Every season averaged within 0.3 of the others."},
        {{9.0f, 6.0f, 8.0f, 7.0f}, "Best season: 1 (9.0). Lowest: 2 (6.0)."},
    };
    for (const Case& c : cases) {
        std::vector<sqlc::Episode> list;
        for (std::size_t s = 0; s < c.seasonRatings.size(); ++s) {
            // One episode per season makes each season's average equal to the rating given.
            list.push_back(Ep(static_cast<int>(s) + 1, static_cast<int>(s) + 1, 1, c.seasonRatings[s]));
        }
        EXPECT_EQ(BuildTvShowView(Show(), list)["story"], c.want);
    }
    // A single season leaves fewer than two averages to compare, so the line names the best
    // episode instead.
    const std::vector<sqlc::Episode> one{Ep(1, 1, 1, 7.0f, 10, "Pilot"), Ep(2, 1, 2, 8.4f, 10, "The Turn")};
    EXPECT_EQ(BuildTvShowView(Show(), one)["story"], "Best episode: S1.E2 “The Turn” (8.4).");
    // With nothing rated there is no best episode either, and the story is empty.
    const std::vector<sqlc::Episode> none{Ep(1, 1, 1, 0.0f, 0)};
    EXPECT_EQ(BuildTvShowView(Show(), none)["story"], "");
}

}  // namespace
}  // namespace showdial::showview
