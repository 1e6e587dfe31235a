// Card extraction over season pages built from the captured card, with the deployment selectors.
#include "internal/scraper/extract.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "cmd/settings/settings.hpp"
#include "tests/support/fakesite/pages.hpp"

namespace showdial::scraper {
namespace {

using namespace std::chrono;

// Runs fn with stderr redirected and returns what was written there, which is where the log lines
// go. googletest allows one stderr capture at a time, so fn must not capture stderr itself.
std::string CaptureLog(const std::function<void()>& fn) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

// Each test starts from the full deployment environment and may edit vars_ before calling Extract.
// Settings and reader are rebuilt on every call, so an edit takes effect at the next one.
class ExtractTest : public testing::Test {
protected:
    void SetUp() override {
        for (const auto& [name, value] : fakesite::TestEnvironment()) vars_[name] = value;
    }
    // Extract reads page with the card selectors that the settings reader makes of vars_.
    std::vector<Episode> Extract(std::string_view page) const {
        // A missing variable reads as an empty string, so an unset selector and an empty one look
        // alike to the settings reader.
        const app::CrawlSettings settings = showdial::settings::ReadCrawl([&](std::string_view name) {
            auto it = vars_.find(std::string(name));
            return it == vars_.end() ? std::string() : it->second;
        });
        auto episodes = extractEpisodesFromSeason(page, CardReader(settings.cards));
        // The streamed message is evaluated only when the check fails, so error() is not touched
        // on a successful result.
        EXPECT_TRUE(episodes.has_value()) << episodes.error().message;
        return episodes.value_or(std::vector<Episode>{});
    }
    // Environment by variable name. googletest makes a new fixture object for each test, so edits
    // do not leak between tests.
    std::map<std::string, std::string> vars_;
};

TEST_F(ExtractTest, TheCapturedCardYieldsEveryField) {
    std::string page = fakesite::SeasonPage("Outlander", {"1"}, {fakesite::Card{}});
    std::vector<Episode> episodes;
    std::string log = CaptureLog([&] { episodes = Extract(page); });
    ASSERT_EQ(episodes.size(), 1u);
    const Episode& e = episodes[0];
    EXPECT_EQ(e.Season, 1);
    EXPECT_EQ(e.Episode, 1);
    EXPECT_EQ(e.Name, "Sassenach");
    EXPECT_EQ(e.Released, sys_seconds{sys_days{year{2014} / August / 9}});
    EXPECT_EQ(e.Plot, "1945 England: Claire Randall reunites with her husband after five years of war.");
    EXPECT_EQ(e.Rate, 8.3f);
    EXPECT_EQ(e.VoteCount, 7900);
    // The line feed in the searched text pins the end of the number: length=10 would not match.
    EXPECT_NE(log.find(" INFO extracted episodes length=1\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find("WARN"), std::string::npos) << log;
}

TEST_F(ExtractTest, CardsComeInDocumentOrderWithTheirOwnHeadings) {
    std::vector<fakesite::Card> cards = {fakesite::MakeCard(2, 1), fakesite::MakeCard(2, 2), fakesite::MakeCard(7, 3)};
    cards[1].plot = "Add a plot";
    // The leading space makes this differ from the placeholder, so the text must come back
    // unchanged, space included.
    cards[2].plot = " Add a plot";
    auto episodes = Extract(fakesite::SeasonPage("Show", {"1", "2"}, cards));
    ASSERT_EQ(episodes.size(), 3u);
    EXPECT_EQ(episodes[0].Episode, 1);
    EXPECT_EQ(episodes[1].Episode, 2);
    EXPECT_EQ(episodes[1].Plot, "");   // the placeholder counts as no plot
    EXPECT_EQ(episodes[2].Season, 7);  // from the card, not from the page
    EXPECT_EQ(episodes[2].Plot, " Add a plot");
    EXPECT_EQ(episodes[2].Name, "Episode 3");
}

TEST_F(ExtractTest, UnreadableFieldsGiveZeroValuesAndTheirLogLinesInCardOrder) {
    fakesite::Card card;
    // U+2022 stands where the heading pattern needs U+2219. The pattern then fails as a whole, so
    // season, episode and name are all zero, and no log line is written for it.
    card.heading = "S1.E1 \u2022 Wrong bullet";
    card.date = "Dec 2024";
    card.rating = "";
    card.votes = "";
    fakesite::Card second = fakesite::MakeCard(1, 2);
    // The form is right but the day does not exist: February 2020 has 29 days. This must fail like
    // a malformed date.
    second.date = "Sun, Feb 30, 2020";
    std::vector<Episode> episodes;
    std::string log = CaptureLog([&] { episodes = Extract(fakesite::SeasonPage("S", {}, {card, second})); });
    ASSERT_EQ(episodes.size(), 2u);
    EXPECT_EQ(episodes[0].Season, 0);
    EXPECT_EQ(episodes[0].Episode, 0);
    EXPECT_EQ(episodes[0].Name, "");
    EXPECT_EQ(episodes[0].Released, sys_seconds{sys_days{year{1} / January / 1}});
    EXPECT_EQ(episodes[0].Rate, 0.0f);
    EXPECT_EQ(episodes[0].VoteCount, 0);
    EXPECT_EQ(episodes[0].Plot, card.plot);  // the other fields are still read
    EXPECT_EQ(episodes[1].Episode, 2);

    size_t date = log.find("ERROR error parsing date date=\"Dec 2024\"");
    size_t rating = log.find("WARN error parsing rating, out of limits rating=\"\"");
    // The raw string needs the x delimiter because the text itself contains a parenthesis followed
    // by a quote, which would end a plain one. With no digits between the parentheses the vote
    // pattern cannot match.
    size_t votes = log.find(R"x(ERROR error parsing vote count count="\u00a0()")x");  // NBSP escaped
    size_t secondDate = log.find("ERROR error parsing date date=\"Sun, Feb 30, 2020\"");
    size_t summary = log.find("INFO extracted episodes length=2");
    // The presence checks must come before the order checks: npos is the largest size_t, so a
    // missing summary line would still pass as coming last.
    ASSERT_NE(date, std::string::npos) << log;
    ASSERT_NE(rating, std::string::npos) << log;
    ASSERT_NE(votes, std::string::npos) << log;
    ASSERT_NE(secondDate, std::string::npos) << log;
    ASSERT_NE(summary, std::string::npos) << log;
    // Within a card the order is date, rating, votes; the second card's line follows the first
    // card's, and the summary comes last.
    EXPECT_LT(date, rating);
    EXPECT_LT(rating, votes);
    EXPECT_LT(votes, secondDate);
    EXPECT_LT(secondDate, summary);
}

TEST_F(ExtractTest, OlderRatingMarkupKeepsTheVotesButNotTheRating) {
    std::ifstream in(SD_FIXTURES_DIR "/imdb/rating-group-2024-05.html");
    // Stops here if the file is absent; otherwise the empty markup would show up as a wrong vote
    // count further down.
    ASSERT_TRUE(in) << "fixture missing";
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string rating((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string page =
        "<html><body><article class=\"episode-item-wrapper\"><h4 data-testid=\"slate-list-card-title\">"
        "S2.E3 \u2219 Older</h4><span>Mon, May 6, 2024</span>" +
        rating + "</article></body></html>";
    std::vector<Episode> episodes;
    std::string log = CaptureLog([&] { episodes = Extract(page); });
    ASSERT_EQ(episodes.size(), 1u);
    EXPECT_EQ(episodes[0].Name, "Older");
    EXPECT_EQ(episodes[0].Released, sys_seconds{sys_days{year{2024} / May / 6}});
    EXPECT_EQ(episodes[0].Rate, 0.0f);
    EXPECT_EQ(episodes[0].VoteCount, 7800);
    EXPECT_NE(log.find("WARN error parsing rating, out of limits rating=\"\"\n"), std::string::npos) << log;
}

TEST_F(ExtractTest, FieldTextJoinsAllMatchesAndNestedMatchesTwice) {
    vars_["PLOT_SELECTOR"] = "div.p, span.q";
    std::string page =
        "<html><body><article class=\"episode-item-wrapper\"><div class=\"p\">A<span class=\"q\">B</span></div>"
        "<span class=\"q\">C</span></article></body></html>";
    auto episodes = Extract(page);
    ASSERT_EQ(episodes.size(), 1u);
    // The div gives AB with its nested span's text, the nested span matches by itself and gives B
    // again, and the last span gives C: AB + B + C.
    EXPECT_EQ(episodes[0].Plot, "ABBC");
}

TEST_F(ExtractTest, NoCardsOrNoCardSelectorGiveAnEmptyList) {
    std::string page = fakesite::SeasonPage("S", {"1"}, {fakesite::Card{}});
    struct Case {
        const char* name;
        // nullopt removes the variable; a string, even an empty one, sets it.
        std::optional<std::string> selector;
    };
    for (const Case& c : {Case{"unset", std::nullopt}, Case{"empty", ""}, Case{"no match", "article.nothing"},
                          Case{"malformed", "article["}, Case{"leading combinator", "> article"}}) {
        // vars_ lives through the whole loop, so each case must set or erase the selector to
        // replace the previous case's value.
        if (c.selector) {
            vars_["EPISODE_CARD_SELECTOR"] = *c.selector;
        } else {
            vars_.erase("EPISODE_CARD_SELECTOR");
        }
        // Starts with one record, so the emptiness check passes only if Extract's result really
        // replaced the list.
        std::vector<Episode> episodes{Episode{}};
        std::string log = CaptureLog([&] { episodes = Extract(page); });
        EXPECT_TRUE(episodes.empty()) << c.name;
        EXPECT_NE(log.find(" INFO extracted episodes length=0\n"), std::string::npos) << c.name << ": " << log;
        // Even the selectors that do not parse must leave no ERROR line: they count as matching
        // nothing.
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << c.name << ": " << log;
    }
}

TEST_F(ExtractTest, UnsetFieldSelectorsGiveAZeroRecordAndThreeLines) {
    for (const char* name : {"SEASON_EPISODE_AND_TITLE_SELECTOR", "RELEASED_DATE_SELECTOR", "PLOT_SELECTOR",
                             "STAR_RATING_SELECTOR", "VOTE_COUNT_SELECTOR"}) {
        // The card selector stays set, so the card is still found and yields a record. Heading and
        // plot are silent when empty, which leaves the date, rating and votes lines.
        vars_.erase(name);
    }
    std::vector<Episode> episodes;
    std::string log = CaptureLog([&] { episodes = Extract(fakesite::SeasonPage("S", {}, {fakesite::Card{}})); });
    ASSERT_EQ(episodes.size(), 1u);
    EXPECT_EQ(episodes[0], Episode{});
    EXPECT_NE(log.find("ERROR error parsing date date=\"\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("WARN error parsing rating, out of limits rating=\"\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR error parsing vote count count=\"\"\n"), std::string::npos) << log;
}

TEST(ToEpisodeParams, CopiesAndNarrowsEveryField) {
    Episode e;
    e.Season = 3;
    // 2^32 + 5 is 4294967301; narrowing to 32 bits drops the 2^32 and leaves 5.
    e.Episode = (std::int64_t{1} << 32) + 5;  // keeps the low 32 bits
    e.Released = sys_seconds{sys_days{year{2014} / August / 9}};
    e.Name = "Sassenach";
    e.Plot = "";
    e.Rate = 8.3f;
    e.VoteCount = 7900;
    auto p = e.ToEpisodeParams(42);
    EXPECT_EQ(p.TvShowID, 42);
    EXPECT_EQ(p.Season, 3);
    EXPECT_EQ(p.Episode, 5);
    EXPECT_TRUE(p.Released.Valid);
    EXPECT_EQ(p.Released.Infinity, platform::pg::kFinite);
    EXPECT_EQ(p.Released.Time, platform::pg::TimePoint{sys_days{year{2014} / August / 9}});
    EXPECT_EQ(p.Name, "Sassenach");
    EXPECT_EQ(p.Plot, "");
    EXPECT_EQ(p.AvgRating, 8.3f);
    EXPECT_EQ(p.VoteCount, 7900);

    Episode unread;  // an unreadable date is stored as a valid 0001-01-01
    auto q = unread.ToEpisodeParams(1);
    EXPECT_TRUE(q.Released.Valid);
    EXPECT_EQ(q.Released.Infinity, platform::pg::kFinite);
    EXPECT_EQ(q.Released.Time, platform::pg::TimePoint{sys_days{year{1} / January / 1}});
    Episode negative;
    // This is -4294967297. Its low 32 bits are all ones, which reads as -1 in a signed 32-bit
    // integer.
    negative.VoteCount = -(std::int64_t{1} << 32) - 1;
    EXPECT_EQ(negative.ToEpisodeParams(1).VoteCount, -1);
}

// A page the parser gives up on fails with its code: its cards cannot be told from no cards.
TEST(CardReaderLimits, APageThatDoesNotParseWithinItsLimitsFailsWithItsCode) {
    const app::CrawlSettings settings = showdial::settings::ReadCrawl([](std::string_view name) {
        for (const auto& [key, value] : fakesite::TestEnvironment())
            if (key == name) return value;
        return std::string();
    });
    const CardReader reader(settings.cards);
    // 150,000 divs are opened in one cell and none is closed. The case passes default limits, so
    // it is the parser's own bound that must stop it.
    std::string nested = "<table><tr><td>";
    for (int i = 0; i < 150'000; ++i) nested += "<div>";
    const std::string normal = fakesite::SeasonPage("S", {"1"}, {fakesite::MakeCard(1, 1), fakesite::MakeCard(1, 2)});
    // Already over before parsing starts, so the deadline case does not depend on the machine's
    // speed.
    const auto past = steady_clock::now() - seconds(1);
    struct Case {
        const char* name;
        std::string page;
        platform::html::ParseLimits limits;
        std::optional<platform::Code> code;  // nullopt: the page's cards
        // Compared only when not empty; the deadline case leaves it empty and checks the code
        // alone.
        std::string message;
    };
    const Case cases[] = {
        {"nested elements in a table cell", nested, {}, platform::Code::unavailable, "page too complex"},
        {"past the deadline", normal, {.deadline = past}, platform::Code::deadline, ""},
        {"a season page in time", normal, {.deadline = steady_clock::now() + hours(1)}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto episodes = reader.Extract(c.page, c.limits);
        if (!c.code) {
            ASSERT_TRUE(episodes.has_value()) << episodes.error().message;
            ASSERT_EQ(episodes->size(), 2u);
            EXPECT_EQ((*episodes)[1].Episode, 2);
            continue;
        }
        ASSERT_FALSE(episodes.has_value());
        // Comparing names instead of raw codes makes a failure print readable text.
        EXPECT_EQ(platform::CodeName(episodes.error().code), platform::CodeName(*c.code));
        if (!c.message.empty()) {
            EXPECT_EQ(episodes.error().message, c.message);
        }
    }
}

}  // namespace
}  // namespace showdial::scraper
