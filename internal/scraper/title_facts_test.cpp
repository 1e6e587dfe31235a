// Reading the series' facts off a title page's two places: its JSON-LD and its hero's years.
#include "internal/scraper/title_facts.hpp"

#include <gtest/gtest.h>

namespace showdial::scraper {
namespace {

// Each text is read into fresh facts and the whole struct is compared, so a field filled by
// mistake fails the case as much as a missing one.
TEST(TitleFacts, JsonLdOfASeries) {
    struct Case {
        const char* text;
        TitleFacts want;
    };
    // The wanted values follow the field order of TitleFacts: start year, end year, genres,
    // rating, votes. The 1e300 rating is kept because ReadJsonLd does not check its range, while
    // the count of -5 beside it is dropped. The date "20" is too short for a year.
    const std::vector<Case> cases = {
        {R"({"@context":"https://schema.org","@type":"TVSeries","name":"Breaking Bad","genre":["Crime","Drama",
            "Thriller"],"datePublished":"2008-01-20","aggregateRating":{"@type":"AggregateRating","ratingCount":2345678,
            "bestRating":10,"worstRating":1,"ratingValue":9.5}})",
         {2008, std::nullopt, {"Crime", "Drama", "Thriller"}, 9.5, 2345678}},
        {R"({"@type":"TVMiniSeries","genre":"Drama","aggregateRating":{"ratingCount":"120","ratingValue":"8.1"}})",
         {std::nullopt, std::nullopt, {"Drama"}, 8.1, 120}},
        // Another kind of title, a broken block, hostile figures: nothing, or what still reads.
        {R"({"@type":"Movie","genre":["Drama"],"aggregateRating":{"ratingValue":7}})", {}},
        {R"({"@type":"TVSeries","genre":[1,2],"aggregateRating":{"ratingCount":-5,"ratingValue":1e300}})",
         {std::nullopt, std::nullopt, {}, 1e300, std::nullopt}},
        {R"({"@type":"TVSeries","aggregateRating":{"ratingCount":1.5e300,"ratingValue":"x"},"datePublished":"20"})",
         {}},
        {"{not json", {}},
        {R"([{"@type":"TVSeries"}])", {}},
    };
    for (const Case& c : cases) {
        TitleFacts got;
        ReadJsonLd(c.text, got);
        EXPECT_EQ(got, c.want) << c.text;
    }
}

// The return value and both years are checked, since a lone year and an open range give the same
// years and a refused text must leave none.
TEST(TitleFacts, YearsOfTheHero) {
    struct Case {
        const char* text;
        bool read;
        std::optional<std::int32_t> start, end;
    };
    // "2008–20" has a readable start but a two-digit end, and wants no start year either: a
    // refusal must not leave half a range behind. "20081" fails because a dash has to follow the
    // fourth digit.
    const std::vector<Case> cases = {
        {"2008\u20132013", true, 2008, 2013},
        {" 2008-2013 ", true, 2008, 2013},
        {"2019\u2013", true, 2019, std::nullopt},
        {"2019", true, 2019, std::nullopt},
        {"TV Series", false, std::nullopt, std::nullopt},
        {"2008\u201320", false, std::nullopt, std::nullopt},
        {"20081", false, std::nullopt, std::nullopt},
        {"", false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Fresh facts for each case, as a refused text would otherwise show the years of the case
        // before.
        TitleFacts got;
        EXPECT_EQ(ReadYears(c.text, got), c.read) << c.text;
        EXPECT_EQ(got.startYear, c.start) << c.text;
        EXPECT_EQ(got.endYear, c.end) << c.text;
    }
}

}  // namespace
}  // namespace showdial::scraper
