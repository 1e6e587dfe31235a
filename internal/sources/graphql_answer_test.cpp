// Reading the API's answers: titles, seasons, pages of episodes, and what is missing from them.
#include "internal/sources/graphql_answer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/sources/episode_test_support.hpp"

namespace showdial::sources::graphql {
namespace {

using nlohmann::json;
using namespace std::chrono;

using sources::testing_support::Ep;

// Parses each body back into JSON before comparing, so key order and spacing are free to change
// while names, values and JSON types are not.
TEST(GraphqlRequests, BodiesCarryTheQueryAndTheVariables) {
    json title = json::parse(TitleRequest("tt0903747"));
    EXPECT_EQ(title["query"], std::string(kTitleQuery));
    EXPECT_EQ(title["variables"], (json{{"id", "tt0903747"}}));

    // The whole variables object is compared, so the first page must send `after` as an explicit
    // null; leaving the key out fails. The types matter too: the season travels as the string "3",
    // the page size as the number 250.
    json first = json::parse(SeasonRequest("tt0903747", "3", std::nullopt));
    EXPECT_EQ(first["query"], std::string(kSeasonQuery));
    EXPECT_EQ(first["variables"], (json{{"id", "tt0903747"}, {"season", "3"}, {"first", 250}, {"after", nullptr}}));
    json next = json::parse(SeasonRequest("tt0903747", "3", "abc"));
    EXPECT_EQ(next["variables"]["after"], "abc");
    // A field dropped from the query would not show up as an error later, because the reader fills
    // a missing plot, rating or date with its default. These fragments catch that here. They are
    // matched as plain substrings, so a change of spacing inside one of them in the query also
    // fails.
    for (const char* field :
         {"includeSeasons: [$season]", "first: $first", "after: $after", "displayableSeasons",
          "pageInfo { hasNextPage endCursor }", "releaseDate { day month year }",
          "ratingsSummary { aggregateRating voteCount }", "series { episodeNumber { episodeNumber seasonNumber } }",
          "plot { plotText { plainText } }"}) {
        EXPECT_NE(kSeasonQuery.find(field), std::string_view::npos) << field;
    }
}

// `failure` decides which half of a row counts: with a kind set, title and seasons are ignored;
// without one, the error text is.
TEST(GraphqlAnswers, TitlesAndTheirSeasons) {
    struct Case {
        const char* answer;
        std::optional<FailureKind> failure;
        std::string error;
        std::string title;
        std::vector<std::int32_t> seasons;
    };
    // The first row traces the season rules: "2", "1", "Unknown", "2", an empty node and the bare
    // number 10 become {1, 2, 10}. Digits count as text or as a number, the second 2 is dropped,
    // and the order is numeric, since text order would put 10 before 2. An empty errors array has
    // no message to quote, so it reads like a null title.
    const std::vector<Case> cases = {
        {R"({"data":{"title":{"titleText":{"text":"Show"},"titleType":{"id":"tvSeries"},"episodes":{
            "displayableSeasons":{"edges":[{"node":{"season":"2"}},{"node":{"season":"1"}},{"node":{"season":"Unknown"}},
            {"node":{"season":"2"}},{"node":{}},{"node":{"season":10}}]}}}},"extensions":{"x":1}})",
         std::nullopt,
         "",
         "Show",
         {1, 2, 10}},
        {R"({"data":{"title":{"titleText":{"text":"Film"},"titleType":{"id":"movie"},"episodes":null}}})",
         std::nullopt,
         "",
         "Film",
         {}},
        {R"({"data":{"title":null}})", FailureKind::NotFound, "no such title", "", {}},
        {R"({"errors":[{"message":"Invalid title id"}],"data":null})",
         FailureKind::NotFound,
         "the API says: Invalid title id",
         "",
         {}},
        {R"({"errors":[]})", FailureKind::NotFound, "no such title", "", {}},
        {R"([1,2])", FailureKind::Unavailable, "the answer is no JSON object", "", {}},
    };
    for (const Case& c : cases) {
        auto got = ReadTitle(json::parse(c.answer));
        if (c.failure) {
            // Must stop the test here: calling error() on an expected that holds a value is
            // undefined behaviour.
            ASSERT_FALSE(got.has_value()) << c.answer;
            EXPECT_EQ(got.error().kind, *c.failure) << c.answer;
            EXPECT_EQ(got.error().error, c.error) << c.answer;
        } else {
            ASSERT_TRUE(got.has_value()) << c.answer;
            EXPECT_EQ(got->title, c.title);
            EXPECT_EQ(got->seasons, c.seasons);
        }
    }
}

TEST(GraphqlAnswers, EpisodesWithWhatIsMissingFromThem) {
    // Each episode lacks something different: tt1 nothing, tt2 its plot, day, rating and season
    // number, tt3 its day and month, tt4 nearly everything, and tt5 has a full date that does not
    // exist.
    const json answer = json::parse(R"({"data":{"title":{"episodes":{"episodes":{"total":5,
        "pageInfo":{"hasNextPage":true,"endCursor":"c2"},"edges":[
        {"node":{"id":"tt1","titleText":{"text":"Full"},"plot":{"plotText":{"plainText":"It happens."}},
                 "releaseDate":{"day":9,"month":8,"year":2014},"ratingsSummary":{"aggregateRating":8.3,"voteCount":7900},
                 "series":{"episodeNumber":{"episodeNumber":1,"seasonNumber":3}},"extra":{"ignored":true}}},
        {"node":{"id":"tt2","titleText":{"text":"Bare"},"plot":null,"releaseDate":{"day":null,"month":5,"year":2015},
                 "ratingsSummary":{"aggregateRating":null,"voteCount":3},"series":{"episodeNumber":{"episodeNumber":2}}}},
        {"node":{"id":"tt3","titleText":{"text":"Year"},"releaseDate":{"year":2016},
                 "series":{"episodeNumber":{"episodeNumber":3,"seasonNumber":3}}}},
        {"node":{"id":"tt4","releaseDate":null,"ratingsSummary":null}},
        {"node":{"id":"tt5","releaseDate":{"day":31,"month":2,"year":2017}}}]}}}}})");
    // The 3 passed here is the fallback season. tt2 has an episode number without a season, and
    // tt4 and tt5 have no `series` at all, yet all three are expected in season 3.
    auto page = ReadEpisodePage(answer, 3);
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(page->hasNextPage);
    EXPECT_EQ(page->endCursor, "c2");
    ASSERT_EQ(page->episodes.size(), 5u);
    const auto& e = page->episodes;
    EXPECT_EQ(e[0], Ep(3, 1, "Full", year{2014} / August / 9, 2014, "It happens.", 8.3f, 7900, "tt1"));
    // The answer gives tt2 3 votes but a null rating, and the votes are expected as 0: a vote
    // count does not survive without its rating.
    EXPECT_EQ(e[1], Ep(3, 2, "Bare", std::nullopt, 2015, "", 0, 0, "tt2"));
    EXPECT_EQ(e[2], Ep(3, 3, "Year", std::nullopt, 2016, "", 0, 0, "tt3"));
    // Without a `series` the episode number is 0, and the episode is still listed rather than
    // skipped.
    EXPECT_EQ(e[3], Ep(3, 0, "", std::nullopt, std::nullopt, "", 0, 0, "tt4"));
    EXPECT_EQ(e[4], Ep(3, 0, "", std::nullopt, 2017, "", 0, 0, "tt5"));  // no 31 February

    // An empty page is a success with no episodes, and a null endCursor must be read without
    // failing, as there is no next page to point to.
    auto last = ReadEpisodePage(json::parse(R"({"data":{"title":{"episodes":{"episodes":{"edges":[],
        "pageInfo":{"hasNextPage":false,"endCursor":null}}}}}})"),
                                1);
    ASSERT_TRUE(last.has_value());
    EXPECT_FALSE(last->hasNextPage);
    EXPECT_TRUE(last->episodes.empty());

    auto gone = ReadEpisodePage(json::parse(R"({"data":{"title":null}})"), 1);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().kind, FailureKind::NotFound);
    // A title that exists but has no `episodes` object is an answer of the wrong shape, so it is
    // Unavailable, whereas the null title above is NotFound.
    auto odd = ReadEpisodePage(json::parse(R"({"data":{"title":{"titleText":{"text":"x"}}}})"), 1);
    ASSERT_FALSE(odd.has_value());
    EXPECT_EQ(odd.error().kind, FailureKind::Unavailable);
}

}  // namespace
}  // namespace showdial::sources::graphql
