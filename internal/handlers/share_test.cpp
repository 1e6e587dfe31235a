// The data's two forms without a server: the show's own facts in the JSON (years, genres, the
// series' rating), and the CSV's quoting and formula guard.
#include "internal/handlers/share.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace showdial::handlers {
namespace {

// Builds an episode whose unnamed fields are fixed: 10 votes and an air year of 2000 plus the
// season, so season 2 airs in 2002. The expected years and CSV cells below rely on these numbers.
sqlc::Episode Ep(int season, int number, std::string name, float rating) {
    sqlc::Episode e;
    e.Season = season;
    e.Episode = number;
    e.Name = std::move(name);
    e.AvgRating = rating;
    e.VoteCount = 10;
    e.AirYear = 2000 + season;
    return e;
}

TEST(ShowJson, TheShowsOwnFactsWinOverItsEpisodes) {
    // The rating 0 stands for an episode without ratings, which is why season 2 must come out with
    // a null average and zero rated episodes.
    const std::vector<sqlc::Episode> episodes{Ep(1, 1, "a", 8.1f), Ep(2, 1, "b", 0)};
    const show::Figures figures{8.1, 8.1, {{1, 8.1, 8.1}}};
    struct Case {
        sqlc::TvShow show;
        nlohmann::json start, end, genres, rating, votes;
    };
    // Only the id and name are set, so the years must come from the episodes (2001 and 2002), the
    // genres become an empty array and the series' rating and votes are null.
    sqlc::TvShow plain;
    plain.TtImdb = "tt1";
    plain.Name = "Plain";
    // A start year without an end year must give a null end, not the 2002 of the last episode: the
    // episodes' years may fill in only when the show has none of its own.
    sqlc::TvShow running = plain;
    running.StartYear = 2022;
    running.Genres = "Crime,Drama";
    running.SeriesRating = 8.7f;
    running.SeriesVotes = 1234567;
    sqlc::TvShow ended = running;
    ended.EndYear = 2024;
    ended.Genres = "Comedy";
    const Case cases[] = {
        {plain, 2001, 2002, nlohmann::json::array(), nullptr, nullptr},
        {running, 2022, nullptr, {"Crime", "Drama"}, 8.7, 1234567},
        {ended, 2022, 2024, {"Comedy"}, 8.7, 1234567},
    };
    for (const Case& c : cases) {
        auto text = ShowJson(c.show, episodes, figures);
        ASSERT_TRUE(text);
        const auto j = nlohmann::json::parse(*text);
        EXPECT_EQ(j["start_year"], c.start) << *text;
        EXPECT_EQ(j["end_year"], c.end) << *text;
        EXPECT_EQ(j["genres"], c.genres) << *text;
        // The comparison is with the double 8.7. A stored 8.7f widened to double is about
        // 8.6999998 and would not be equal, so the text must hold the short decimal.
        EXPECT_EQ(j["series_rating"], c.rating) << *text;
        EXPECT_EQ(j["series_votes"], c.votes) << *text;
        // Ratings as the shortest decimal of the stored float, and a season without ratings is null.
        EXPECT_NE(text->find("\"avg_rating\":8.1,"), std::string::npos) << *text;
        EXPECT_TRUE(j["seasons"][1]["avg_rating"].is_null());
        EXPECT_EQ(j["seasons"][1]["rated_episodes"], 0);
    }
}

TEST(ShowCsv, QuotesWhatNeedsItAndGuardsFormulas) {
    struct Case {
        std::string name;
        std::string field;
    };
    // The apostrophe goes in before the quoting, so a formula that contains quotes gets both. Only
    // a leading sign counts: "a=b" passes unchanged.
    const Case cases[] = {
        {"Plain", "Plain"},
        {"With, comma", "\"With, comma\""},
        {"Say \"hi\"", "\"Say \"\"hi\"\"\""},
        {"Two\nlines", "\"Two\nlines\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "'+1"},
        {"-30-", "'-30-"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"a=b", "a=b"},
    };
    for (const Case& c : cases) {
        auto csv = ShowCsv(std::vector<sqlc::Episode>{Ep(1, 2, c.name, 7.25f)});
        ASSERT_TRUE(csv);
        const std::string header = "season,episode,name,released,air_year,avg_rating,vote_count,tt_imdb,plot\r\n";
        // The whole text is compared, so the line ends and the empty cells count too. For "Plain"
        // the row is 1,2,Plain,,2001,7.25,10,, with released, tt_imdb and plot empty.
        EXPECT_EQ(*csv, header + "1,2," + c.field + ",,2001,7.25,10,,\r\n") << c.name;
    }
}

}  // namespace
}  // namespace showdial::handlers
