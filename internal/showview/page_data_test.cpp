// The data map of the "tvshow" view: the page's contract keys, the figures emptied when no episode
// is rated, and the view model and description built from the same show.
#include "internal/showview/page_data.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/showview/figures.hpp"
#include "internal/showview/test_episodes.hpp"
#include "internal/showview/view.hpp"

namespace showdial::showview {
namespace {

using namespace test;

// The fixed date lets a test check the view's "as_of" text. Years, genres, series rating and votes
// stay at their defaults, which the first test relies on: it builds its expected view from a
// summary without those facts.
sqlc::TvShow Record() {
    sqlc::TvShow show{};
    show.ID = 1, show.TtImdb = "tt0903747", show.Name = "Breaking Bad", show.Popularity = 42;
    show.Source = "datasets";
    show.UpdatedAt.Valid = true;
    show.UpdatedAt.Time = std::chrono::sys_days{std::chrono::year{2026} / 12 / 3};
    return show;
}

// Passes one set of inputs through the data map and compares each key with the value given, then
// compares the view with one built directly from the same show.
TEST(BuildTvShowData, CarriesTheContractKeysAndTheViewOfTheSameShow) {
    const sqlc::TvShow show = Record();
    const std::vector<sqlc::Episode> list{Ep(1, 1, 1, 8.0f, 10), Ep(2, 2, 1, 9.0f, 20)};
    const std::vector<sqlc::SeasonRating> seasons{{1, 8.0, 8.0}, {2, 9.0, 9.0}};
    // The page only points at the show and the episodes, so both are named locals that outlive the
    // call. The median differs from the average, so swapping the two would fail below.
    const auto data = BuildTvShowData(TvShowPageData{.ttid = show.TtImdb,
                                                     .show = &show,
                                                     .episodes = list,
                                                     .episodesJson = "[the list]",
                                                     .avgRating = 8.5,
                                                     .medianRating = 8.25,
                                                     .seasons = SeasonFigureMaps(seasons),
                                                     .totalVotes = 30});
    EXPECT_EQ(data["Title"], "Breaking Bad");
    EXPECT_EQ(data["tvshow"], nlohmann::json(show));
    EXPECT_EQ(data["episodes"], "[the list]");  // the text as given, not parsed
    EXPECT_EQ(data["avg_rating_show"], 8.5);
    EXPECT_EQ(data["median_rating_show"], 8.25);
    // Comparing the dumped text also pins the form: season numbers become string keys, and the
    // figures stay floating-point ("8.0", not "8").
    EXPECT_EQ(data["season_avg_ratings"].dump(), R"({"1":8.0,"2":9.0})");
    EXPECT_EQ(data["season_median_ratings"].dump(), R"({"1":8.0,"2":9.0})");
    EXPECT_EQ(data["total_vote_count"], 30);
    const auto view = BuildTvShowView(ShowSummary{"tt0903747", "Breaking Bad", 8.5, 8.25, 30}, list,
                                      ShowOrigin{show.UpdatedAt, show.Source});
    EXPECT_EQ(data["view"], view);
    EXPECT_EQ(data["view"]["as_of"], "2026-12-03");
    EXPECT_EQ(data["Description"], view["description"]);
    // Eight contract keys plus "view" and "Description"; a key added to the map has to be counted
    // here too.
    EXPECT_EQ(data.size(), 10u);  // no key beyond the contract, the view and its description
}

// Runs a table of ratings and caller figures through the data map. A figure survives only if the
// caller gave it and at least one rating is above 0; otherwise its attribute is the empty string.
TEST(BuildTvShowData, FiguresAreEmptyAttributesWhenNoEpisodeIsRated) {
    struct Case {
        std::vector<float> ratings;
        std::optional<double> avg, median;
        // JSON values, so that one column can expect either a number or "".
        nlohmann::json want_avg, want_median;
    };
    // In the second case the 8.0 keeps the average, while the absent median becomes "" on its own.
    // In the last, the scan over no episodes finds nothing rated, so the 1.0 figures are dropped.
    const Case cases[] = {
        {{8.0f, 9.0f}, 8.5, 8.5, 8.5, 8.5},
        {{8.0f, 0.0f}, 8.0, std::nullopt, 8.0, ""},  // a figure the caller had not
        {{0.0f, 0.0f}, 7.0, 7.0, "", ""},            // whatever the caller computed
        {{0.0f}, std::nullopt, std::nullopt, "", ""},
        {{}, 1.0, 1.0, "", ""},  // no episodes at all
    };
    const sqlc::TvShow show = Record();
    for (const Case& c : cases) {
        std::vector<sqlc::Episode> list;
        // Index i becomes id and episode number i + 1, all in season 1, so {8.0, 0.0} gives a
        // rated episode 1 and an unrated episode 2.
        for (std::size_t i = 0; i < c.ratings.size(); ++i) list.push_back(Ep(int(i) + 1, 1, int(i) + 1, c.ratings[i]));
        const auto data = BuildTvShowData(TvShowPageData{.ttid = show.TtImdb,
                                                         .show = &show,
                                                         .episodes = list,
                                                         .episodesJson = "[]",
                                                         .avgRating = c.avg,
                                                         .medianRating = c.median,
                                                         .seasons = {},
                                                         .totalVotes = 0});
        // The ratings are printed on failure to show which case of the table broke.
        EXPECT_EQ(data["avg_rating_show"], c.want_avg) << testing::PrintToString(c.ratings);
        EXPECT_EQ(data["median_rating_show"], c.want_median) << testing::PrintToString(c.ratings);
        // The view says the same as the figures: no rated episode, no figure.
        EXPECT_EQ(data["view"]["stats"]["has_avg"].get<bool>(), c.want_avg != "");
    }
}

}  // namespace
}  // namespace showdial::showview
