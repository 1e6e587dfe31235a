// The suggestion endpoint's answers as read, and the cache that keeps them for an hour.
#include "internal/search/suggest.hpp"

#include <gtest/gtest.h>

#include "internal/search/suggest_cache.hpp"

namespace showdial::search {
namespace {

using namespace std::chrono_literals;

// The end year comes from "yr": "2008-2013" ends in 2013, "2022-" has no end and a lone "2019"
// ends where it starts. Without "y" the first year comes from "yr" too. The film, the person, the
// malformed id, the item without a title and the bare string are dropped, but a series whose years
// have the wrong types stays, with no years.
TEST(ParseSuggestions, KeepsSeriesAndMiniSeriesWithTheirYears) {
    const auto hits = ParseSuggestions(R"JSON({"d":[
        {"id":"tt0903747","l":"Breaking Bad","q":"TV series","qid":"tvSeries","y":2008,"yr":"2008-2013"},
        {"id":"tt11280740","l":"Severance","qid":"tvSeries","y":2022,"yr":"2022-"},
        {"id":"tt0000002","l":"Lone Year","q":"TV mini-series","y":2019,"yr":"2019"},
        {"id":"tt0000003","l":"Only Years","qid":"tvMiniSeries","yr":"2001-2002"},
        {"id":"tt0000004","l":"A Film","q":"feature","qid":"movie","y":2019},
        {"id":"nm0186505","l":"Bryan Cranston","s":"Actor"},
        {"id":"javascript:alert(1)","l":"Bad id","qid":"tvSeries"},
        {"id":"tt0000005","qid":"tvSeries"},
        {"id":"tt0000006","l":"Odd year","qid":"tvSeries","y":"2008","yr":7},
        "not an object"
    ],"q":"x","v":1})JSON");
    ASSERT_TRUE(hits) << hits.error().message;
    const std::vector<Series> want{
        {"tt0903747", "Breaking Bad", 2008, 2013, std::nullopt},
        {"tt11280740", "Severance", 2022, std::nullopt, std::nullopt},
        {"tt0000002", "Lone Year", 2019, 2019, std::nullopt},
        {"tt0000003", "Only Years", 2001, 2002, std::nullopt},
        {"tt0000006", "Odd year", std::nullopt, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(*hits, want);
}

TEST(ParseSuggestions, NothingFoundAndAnswersThatAreNoAnswer) {
    // A missing "d" is expected to be an empty result, while a "d" that is no array is a failure.
    EXPECT_EQ(ParseSuggestions(R"({"q":"zzzz","v":1})"), std::vector<Series>{});
    EXPECT_FALSE(ParseSuggestions("<html>captcha</html>"));
    EXPECT_FALSE(ParseSuggestions("[]"));
    EXPECT_FALSE(ParseSuggestions(R"({"d":"nope"})"));
    EXPECT_FALSE(ParseSuggestions(""));
}

TEST(SuggestCache, KeepsAnAnswerForItsTimeAndStaysWithinItsBound) {
    // Every time is passed in as an offset from t0, so the test never waits.
    SuggestCache cache(1h, 2);
    const auto t0 = SuggestCache::Clock::now();
    const std::vector<Series> one{{"tt0000001", "One", 2000, 2001, std::nullopt}};
    cache.Put("one", one, t0);
    EXPECT_EQ(cache.Get("one", t0 + 59min), one);
    // Expiry is inclusive, and this Get also removes the entry, which is why the size then drops
    // to 0.
    EXPECT_FALSE(cache.Get("one", t0 + 1h));
    EXPECT_EQ(cache.Size(), 0u);

    cache.Put("a", one, t0);
    // The puts are a minute apart so that expiry order is unambiguous: "a" ends at t0 + 1h, "b" a
    // minute later.
    cache.Put("b", one, t0 + 1min);
    cache.Put("c", one, t0 + 2min);  // full: "a" expires first and goes
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_FALSE(cache.Get("a", t0 + 3min));
    EXPECT_TRUE(cache.Get("b", t0 + 3min));
    EXPECT_TRUE(cache.Get("c", t0 + 3min));
    cache.Put("b", {}, t0 + 4min);  // replacing keeps one entry per key
    EXPECT_EQ(cache.Size(), 2u);
    // An empty list is a cached answer and differs from a miss, which would be nullopt.
    EXPECT_EQ(cache.Get("b", t0 + 5min), std::vector<Series>{});
}

}  // namespace
}  // namespace showdial::search
