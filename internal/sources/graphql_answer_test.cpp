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

// The bodies are parsed back and compared as JSON values, so key order and escaping in the text do
// not matter.
TEST(GraphqlRequests, BodiesCarryTheQueryAndTheVariables) {
    json title = json::parse(TitleRequest("tt0903747"));
    EXPECT_EQ(title["query"], std::string(kTitleQuery));
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(title["variables"], (json{{"id", "tt0903747"}}));

    json first = json::parse(SeasonRequest("tt0903747", "3", std::nullopt));
    EXPECT_EQ(first["query"], std::string(kSeasonQuery));
    // The literal 250 pins kPageSize, and after must be there as null: a body without the key
    // would compare unequal.
    EXPECT_EQ(first["variables"], (json{{"id", "tt0903747"}, {"season", "3"}, {"first", 250}, {"after", nullptr}}));
    json next = json::parse(SeasonRequest("tt0903747", "3", "abc"));
    EXPECT_EQ(next["variables"]["after"], "abc");
    // These are the parts that the paging and the episode reader depend on. A lost field would
    // otherwise go unnoticed, since the reader takes it as a missing value.
    for (const char* field :
         {"includeSeasons: [$season]", "first: $first", "after: $after", "displayableSeasons",
          "pageInfo { hasNextPage endCursor }", "releaseDate { day month year }",
          "ratingsSummary { aggregateRating voteCount }", "series { episodeNumber { episodeNumber seasonNumber } }",
          "plot { plotText { plainText } }"}) {
        EXPECT_NE(kSeasonQuery.find(field), std::string_view::npos) << field;
    }
}

TEST(GraphqlAnswers, TitlesAndTheirSeasons) {
    // A set failure means that only its kind and error text are compared; without one, only the
    // title and seasons are.
    struct Case {
        const char* answer;
        std::optional<FailureKind> failure;
        std::string error;
        std::string title;
        std::vector<SeasonFilter> seasons;
    };
    // In the first answer the seasons "2", "1", "Unknown", "2", none and 10 come out as 0, 1, 2,
    // 10: the repeated "2" and the node without a season are dropped, and the order is numeric, so
    // 10 follows 2. The second answer marks the upper bound, keeping 10000 and refusing 10001. A
    // null episodes value still gives a title, with no seasons.
    const std::vector<Case> cases = {
        {R"({"data":{"title":{"titleText":{"text":"Show"},"titleType":{"id":"tvSeries"},"episodes":{
            "displayableSeasons":{"edges":[{"node":{"season":"2"}},{"node":{"season":"1"}},{"node":{"season":"Unknown"}},
            {"node":{"season":"2"}},{"node":{}},{"node":{"season":10}}]}}}},"extensions":{"x":1}})",
         std::nullopt,
         "",
         "Show",
         {{"unknown", 0}, {"1", 1}, {"2", 2}, {"10", 10}}},
        // Out of range, signs, fractions and wrong types are unreadable; a blank is the unknown season.
        {R"({"data":{"title":{"titleText":{"text":"Odd"},"episodes":{"displayableSeasons":{"edges":[
            {"node":{"season":"-3"}},{"node":{"season":-2147483648}},{"node":{"season":"10001"}},
            {"node":{"season":"99999999999999999999"}},{"node":{"season":1.5}},{"node":{"season":true}},
            {"node":{"season":" "}},{"node":{"season":"10000"}},{"node":{"season":"3x"}}]}}}}})",
         std::nullopt,
         "",
         "Odd",
         {{"unknown", 0}, {"10000", 10000}}},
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
            // This must be an ASSERT, because error() on a result that holds a value is undefined.
            // It leaves the whole test, so later cases are not run after it fails.
            ASSERT_FALSE(got.has_value()) << c.answer;
            EXPECT_EQ(got.error().kind, *c.failure) << c.answer;
            EXPECT_EQ(got.error().error, c.error) << c.answer;
        } else {
            ASSERT_TRUE(got.has_value()) << c.answer;
            EXPECT_EQ(got->title, c.title);
            // SeasonFilter compares both members, so this checks the filter text as well as the
            // number.
            EXPECT_EQ(got->seasons, c.seasons);
        }
    }
}

TEST(GraphqlAnswers, TheSeriesFactsAndTheValuesRefused) {
    struct Case {
        const char* fields;  // inside data.title
        std::optional<std::int32_t> start, end;
        std::vector<std::string> genres;
        std::optional<float> rating;
        std::optional<std::int64_t> votes;
        // Set for a rating that is present but refused. A null rating and an unusable vote count
        // both expect false.
        bool logged;  // an ERROR line names the refused rating
    };
    // The start year "2008" is a string and unreadable, so the valid end 2013 goes with it, while
    // an end of 2005 is dropped alone and leaves 2010. Of the genres 7, "A,B" and "Comedy" only
    // the last is kept. The last two cases keep the rating 7.5 although the votes, 1e300 and the
    // largest unsigned 64-bit number, are refused.
    const std::vector<Case> cases = {
        {R"("releaseYear":{"year":2008,"endYear":2013},"genres":{"genres":[{"text":"Crime"},{"text":"Drama"},
            {"text":"Thriller"}]},"ratingsSummary":{"aggregateRating":9.5,"voteCount":2700000})",
         2008, 2013, {"Crime", "Drama", "Thriller"}, 9.5f, 2700000, false},
        {R"("releaseYear":{"year":2019,"endYear":null},"ratingsSummary":{"aggregateRating":null,"voteCount":0})",
         2019, std::nullopt, {}, std::nullopt, std::nullopt, false},
        {R"("releaseYear":{"year":"2008","endYear":2013},"ratingsSummary":{"aggregateRating":1e300,"voteCount":5})",
         std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt, true},
        {R"("releaseYear":{"year":2010,"endYear":2005},"ratingsSummary":{"aggregateRating":-1,"voteCount":5})", 2010,
         std::nullopt, {}, std::nullopt, std::nullopt, true},
        {R"("releaseYear":{"year":99999},"genres":{"genres":[{"text":7},{"text":"A,B"},{"text":"Comedy"}]},
            "ratingsSummary":{"aggregateRating":"8.1","voteCount":-7})",
         std::nullopt, std::nullopt, {"Comedy"}, std::nullopt, std::nullopt, true},
        {R"("ratingsSummary":{"aggregateRating":7.5,"voteCount":1e300})", std::nullopt, std::nullopt, {}, 7.5f,
         std::nullopt, false},
        {R"("ratingsSummary":{"aggregateRating":7.5,"voteCount":18446744073709551615})", std::nullopt, std::nullopt,
         {}, 7.5f, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // The case supplies only the fields after titleText; the three closing braces end the
        // title, data and the answer.
        const std::string text = std::string(R"({"data":{"title":{"titleText":{"text":"S"},)") + c.fields + "}}}";
        testing::internal::CaptureStderr();
        auto got = ReadTitle(json::parse(text), "tt0903747");
        // The capture is ended before the first ASSERT can leave the test, because GoogleTest
        // allows only one stderr capture at a time.
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(got.has_value()) << c.fields;
        EXPECT_EQ(got->startYear, c.start) << c.fields;
        EXPECT_EQ(got->endYear, c.end) << c.fields;
        EXPECT_EQ(got->genres, c.genres) << c.fields;
        EXPECT_EQ(got->rating, c.rating) << c.fields;
        EXPECT_EQ(got->votes, c.votes) << c.fields;
        // Comparing the search result with the flag checks both ways: the line must be there when
        // expected and absent when not.
        EXPECT_EQ(log.find("ERROR invalid rating, stored as no rating ttid=tt0903747 episode=series") !=
                      std::string::npos,
                  c.logged)
            << log;
    }
}

TEST(GraphqlAnswers, HostileEpisodeValuesAreReadAsUnreadable) {
    struct Case {
        const char* node;
        Episode want;
        // The text starts at the episode key, because the loop puts the message and the show's
        // ttid in front of it.
        std::string logged;  // part of the one ERROR line, or empty for none
    };
    // The page is read as season 4, so tt2, which has no season, and tt4, whose season is -3, both
    // become 4. In tt4 the number 99999999999 is refused too, which gives episode 0, the title
    // "Episode" and the name S4.E?. tt6 sits on the upper bounds, season 10000, episode 100000 and
    // rating 10, and its 3.0 votes read as 3. tt7 is one past the season and episode bounds and
    // falls back to 4 and 0, while its rating 0.0 is accepted without a log line.
    const std::vector<Case> cases = {
        {R"({"id":"tt1","titleText":{"text":"Huge"},"ratingsSummary":{"aggregateRating":1e300,"voteCount":9},
            "series":{"episodeNumber":{"episodeNumber":1,"seasonNumber":2}}})",
         Ep(2, 1, "Huge", std::nullopt, std::nullopt, "", 0, 0, "tt1"), "episode=S2.E1 value=1e+300"},
        {R"({"id":"tt2","titleText":{"text":"Negative"},"ratingsSummary":{"aggregateRating":-0.5,"voteCount":9},
            "series":{"episodeNumber":{"episodeNumber":2}}})",
         Ep(4, 2, "Negative", std::nullopt, std::nullopt, "", 0, 0, "tt2"), "episode=S4.E2 value=-0.5"},
        {R"({"id":"tt3","titleText":{"text":"Text"},"ratingsSummary":{"aggregateRating":"9.9","voteCount":9},
            "series":{"episodeNumber":{"episodeNumber":3}}})",
         Ep(4, 3, "Text", std::nullopt, std::nullopt, "", 0, 0, "tt3"), R"(episode=S4.E3 value="\"9.9\"")"},
        {R"({"id":"tt4","titleText":{"text":42},"ratingsSummary":{"aggregateRating":10.5},
            "series":{"episodeNumber":{"episodeNumber":99999999999,"seasonNumber":-3}}})",
         Ep(4, 0, "Episode", std::nullopt, std::nullopt, "", 0, 0, "tt4"), "episode=S4.E? value=10.5"},
        {R"({"id":"tt5","titleText":null,"ratingsSummary":{"aggregateRating":8,"voteCount":-7},
            "series":{"episodeNumber":{"episodeNumber":5,"seasonNumber":-2147483648}}})",
         Ep(4, 5, "Episode 5", std::nullopt, std::nullopt, "", 8, 0, "tt5"), ""},
        {R"({"id":"tt6","titleText":{"text":"Edges"},"ratingsSummary":{"aggregateRating":10,"voteCount":3.0},
            "releaseDate":{"day":1,"month":1,"year":123456},
            "series":{"episodeNumber":{"episodeNumber":100000,"seasonNumber":10000}}})",
         Ep(10000, 100000, "Edges", std::nullopt, std::nullopt, "", 10, 3, "tt6"), ""},
        {R"({"id":"tt7","titleText":{"text":"Past"},"ratingsSummary":{"aggregateRating":0.0},
            "series":{"episodeNumber":{"episodeNumber":100001,"seasonNumber":10001}}})",
         Ep(4, 0, "Past", std::nullopt, std::nullopt, "", 0, 0, "tt7"), ""},
    };
    for (const Case& c : cases) {
        // Wraps the node in the smallest answer that ReadEpisodePage accepts: one edge, with no
        // title text and no pageInfo.
        const std::string text = std::string(R"({"data":{"title":{"episodes":{"episodes":{"edges":[{"node":)") +
                                 c.node + "}]}}}}}";
        testing::internal::CaptureStderr();
        auto page = ReadEpisodePage(json::parse(text), 4, "tt0000042");
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(page.has_value()) << c.node;
        // Checked with ASSERT because the next line indexes the first episode.
        ASSERT_EQ(page->episodes.size(), 1u) << c.node;
        EXPECT_EQ(page->episodes[0], c.want) << c.node;
        std::size_t errors = 0;
        // Each search starts one character after the last match, so every ERROR line is counted
        // once and the loop ends.
        for (std::size_t at = log.find("ERROR "); at != std::string::npos; at = log.find("ERROR ", at + 1)) ++errors;
        if (c.logged.empty()) {
            // The search is case-sensitive, so the "error parsing vote count" warning that tt5
            // causes with its -7 votes does not match.
            EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        } else {
            EXPECT_EQ(errors, 1u) << log;
            // The expected text is one unbroken piece, so the order of ttid, episode and value in
            // the log line matters as well.
            EXPECT_NE(log.find("ERROR invalid rating, stored as no rating ttid=tt0000042 " + c.logged), std::string::npos)
                << log;
        }
    }
}

TEST(GraphqlAnswers, EpisodesWithWhatIsMissingFromThem) {
    // Each node lacks more than the one before, down to tt4, which has only an id. tt5 instead has
    // a complete date that no calendar holds. The unknown key "extra" must not disturb the
    // reading.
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
    // No ttid is passed, as no rating here is refused; 3 is the season for the nodes that give
    // none.
    auto page = ReadEpisodePage(answer, 3);
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(page->hasNextPage);
    EXPECT_EQ(page->endCursor, "c2");
    ASSERT_EQ(page->episodes.size(), 5u);
    const auto& e = page->episodes;
    EXPECT_EQ(e[0], Ep(3, 1, "Full", year{2014} / August / 9, 2014, "It happens.", 8.3f, 7900, "tt1"));
    // The null day loses the date but not the year 2015, and the null rating takes the 3 votes
    // with it.
    EXPECT_EQ(e[1], Ep(3, 2, "Bare", std::nullopt, 2015, "", 0, 0, "tt2"));
    EXPECT_EQ(e[2], Ep(3, 3, "Year", std::nullopt, 2016, "", 0, 0, "tt3"));
    // Without a number the title is "Episode" alone, and the season comes from the call.
    EXPECT_EQ(e[3], Ep(3, 0, "Episode", std::nullopt, std::nullopt, "", 0, 0, "tt4"));
    EXPECT_EQ(e[4], Ep(3, 0, "Episode", std::nullopt, 2017, "", 0, 0, "tt5"));  // no 31 February

    // An empty list is a success for the reader, and a null endCursor does not make it fail.
    auto last = ReadEpisodePage(json::parse(R"({"data":{"title":{"episodes":{"episodes":{"edges":[],
        "pageInfo":{"hasNextPage":false,"endCursor":null}}}}}})"),
                                1);
    ASSERT_TRUE(last.has_value());
    EXPECT_FALSE(last->hasNextPage);
    EXPECT_TRUE(last->episodes.empty());

    // The two failures differ in how far the answer goes: a null title is NotFound, while a title
    // without an episode list, as in the case after it, is Unavailable.
    auto gone = ReadEpisodePage(json::parse(R"({"data":{"title":null}})"), 1);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().kind, FailureKind::NotFound);
    auto odd = ReadEpisodePage(json::parse(R"({"data":{"title":{"titleText":{"text":"x"}}}})"), 1);
    ASSERT_FALSE(odd.has_value());
    EXPECT_EQ(odd.error().kind, FailureKind::Unavailable);
}

}  // namespace
}  // namespace showdial::sources::graphql
