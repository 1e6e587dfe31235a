// The sources' settings as read from a table of variables.
#include "internal/app/settings.hpp"

#include <gtest/gtest.h>

#include <map>

namespace showdial::app {
namespace {

using namespace std::chrono_literals;

// Stands in for the environment and keeps its contract: a name missing from the map reads as "".
// The map is moved into the closure, so the lookup stays usable after the caller's temporary is
// gone.
Lookup Table(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) {
        auto it = vars.find(std::string(name));
        return it == vars.end() ? std::string() : it->second;
    };
}

// Runs the reader over whole sets of variables and compares the complete result, so a setting that
// wrongly disturbs another one shows up too.
TEST(SourcesSettings, DefaultsAndValues) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::vector<std::string> order;
        std::string graphql;
        CrawlBudget budget;
    };
    const std::string graphql(kDefaultGraphqlUrl);
    // Written out here, not taken from the header, so a change to the default order must be made
    // in this list as well.
    const std::vector<std::string> all = {"pages", "graphql", "datasets"};
    // The rows go from nothing set, through empty and blank values, to valid and then invalid
    // budgets. In the row with "0", "-5" and "soon", each value fails in its own way, and all
    // three limits must fall back to 200, 10'000 and 120s.
    const std::vector<Case> cases = {
        {{}, all, graphql, {200, 10'000, 120s}},
        {{{"EPISODE_SOURCES", ""}, {"GRAPHQL_URL", ""}, {"CRAWL_MAX_TIME", ""}}, all, graphql, {200, 10'000, 120s}},
        {{{"EPISODE_SOURCES", " graphql , pages,,"}}, {"graphql", "pages"}, graphql, {200, 10'000, 120s}},
        {{{"EPISODE_SOURCES", " , "}}, all, graphql, {200, 10'000, 120s}},
        {{{"GRAPHQL_URL", "http://api.graphql.imdb.com/"}}, all, "http://api.graphql.imdb.com/", {200, 10'000, 120s}},
        {{{"CRAWL_MAX_SEASONS", "3"}, {"CRAWL_MAX_EPISODES", "40"}, {"CRAWL_MAX_TIME", "1m30s"}},
         all,
         graphql,
         {3, 40, 90s}},
        {{{"CRAWL_MAX_SEASONS", "0"}, {"CRAWL_MAX_EPISODES", "-5"}, {"CRAWL_MAX_TIME", "soon"}},
         all,
         graphql,
         {200, 10'000, 120s}},
        {{{"CRAWL_MAX_SEASONS", "12x"}, {"CRAWL_MAX_TIME", "-1s"}}, all, graphql, {200, 10'000, 120s}},
    };
    for (const Case& c : cases) {
        // The invalid rows log warnings, which are captured to keep them out of the test's output.
        // Each capture must be closed before the next turn of the loop, as googletest allows only
        // one stderr capture at a time.
        testing::internal::CaptureStderr();
        SourcesSettings s = ReadSourcesSettings(Table(c.vars));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.order, c.order);
        EXPECT_EQ(s.graphqlUrl, c.graphql);
        EXPECT_EQ(s.budget.maxSeasons, c.budget.maxSeasons);
        EXPECT_EQ(s.budget.maxEpisodes, c.budget.maxEpisodes);
        // Durations compare across units, so "1m30s", held as 90'000 milliseconds, equals the
        // row's 90s.
        EXPECT_EQ(s.budget.maxTime, c.budget.maxTime);
    }
}

// Checks the side that the table above discards: the warning must name the variable, the rejected
// text and the default used instead.
TEST(SourcesSettings, AnInvalidBudgetValueIsLogged) {
    testing::internal::CaptureStderr();
    ReadSourcesSettings(Table({{"CRAWL_MAX_SEASONS", "many"}}));
    std::string log = testing::internal::GetCapturedStderr();
    // The match covers the fields in their logged order, so reordering them in PositiveSetting
    // breaks this test.
    EXPECT_NE(log.find("WARN invalid setting, using the default name=CRAWL_MAX_SEASONS value=many default=200"),
              std::string::npos)
        << log;
}

// Every variable gets a different value, so two assignments swapped in ReadCrawlSettings cannot go
// unnoticed. The proxy names are given in mixed case on purpose: http_proxy in lower case,
// NO_PROXY in upper case.
TEST(CrawlSettings, EveryVariableLandsInItsField) {
    CrawlSettings s = ReadCrawlSettings(Table({{"VISIT_URL", "v"},
                                               {"IMDB_EPISODES_URL", "e"},
                                               {"TITLE_SELECTOR", "t"},
                                               {"SEASON_SELECTOR", "s"},
                                               {"EPISODE_CARD_SELECTOR", "c"},
                                               {"SEASON_EPISODE_AND_TITLE_SELECTOR", "h"},
                                               {"RELEASED_DATE_SELECTOR", "r"},
                                               {"PLOT_SELECTOR", "p"},
                                               {"STAR_RATING_SELECTOR", "g"},
                                               {"VOTE_COUNT_SELECTOR", "n"},
                                               {"CRAWL_USER_AGENT", "ua"},
                                               {"http_proxy", "http://proxy:1"},
                                               {"NO_PROXY", "localhost"}}));
    EXPECT_EQ(s.visitUrl, "v");
    EXPECT_EQ(s.episodesUrl, "e");
    EXPECT_EQ(s.titleSelector, "t");
    EXPECT_EQ(s.seasonSelector, "s");
    EXPECT_EQ(s.cards.card, "c");
    EXPECT_EQ(s.cards.heading, "h");
    EXPECT_EQ(s.cards.released, "r");
    EXPECT_EQ(s.cards.plot, "p");
    EXPECT_EQ(s.cards.rating, "g");
    EXPECT_EQ(s.cards.votes, "n");
    EXPECT_EQ(s.userAgent, "ua");
    EXPECT_EQ(s.proxy.http, "http://proxy:1");
    // HTTPS was not set and must stay empty; it does not inherit the HTTP proxy.
    EXPECT_EQ(s.proxy.https, "");
    EXPECT_EQ(s.proxy.noProxy, "localhost");
    // No variable feeds the timeout, so this is the struct's initial 10'000 milliseconds.
    EXPECT_EQ(s.timeout, 10s);
}

}  // namespace
}  // namespace showdial::app
