// Source "graphql" against the fake endpoint: the requests it sends and what it makes of the answers.
#include "internal/sources/graphql.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cmd/settings/settings.hpp"
#include "internal/sources/episode_test_support.hpp"
#include "internal/sources/graphql_answer.hpp"
#include "internal/sources/remote_test_support.hpp"
#include "tests/support/fakesite/graphql.hpp"

namespace showdial::sources {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::LogLines;

using testing_support::Ep;

class GraphqlSourceTest : public testing::Test {
protected:
    GraphqlSource Make(std::map<std::string, std::string> extra = {}) {
        auto vars = testing_support::TestVariables(site_);
        for (auto& [k, v] : extra) vars[k] = v;
        const auto lookup = testing_support::TableLookup(vars);
        app::CrawlSettings crawl = showdial::settings::ReadCrawl(lookup);
        crawl.timeout = 3s;
        app::SourcesSettings sources = showdial::settings::ReadSources(lookup);
        return GraphqlSource(sources.graphqlUrl, crawl, sources.budget);
    }

    // Season requests as sent: (season, after) in the order received.
    std::vector<std::pair<std::string, json>> SeasonRequests() const {
        std::vector<std::pair<std::string, json>> out;
        for (const std::string& body : api_.Bodies()) {
            json b = json::parse(body);
            // A title request has no `season` variable and is skipped. `after` stays a JSON value
            // so that a null, the first page, can be told from a cursor string.
            if (b["variables"].contains("season")) out.emplace_back(b["variables"]["season"], b["variables"]["after"]);
        }
        return out;
    }

    // Must stay above api_, which is built from it: members are constructed in the order they are
    // declared and destroyed in reverse.
    fakesite::FakeSite site_;
    fakesite::FakeGraphql api_{site_};
};

TEST_F(GraphqlSourceTest, AShowWithDatesPlotsRatingsAndVotesAskedForAsTheSiteDoes) {
    // Two seasons of three episodes, so index 3 in the result is the first episode of season 2.
    // Episodes 1 and 2 are thinned out below to see how gaps come through a whole fetch.
    fakesite::GqlShow show = fakesite::MakeGqlShow("tt0000101", "Through the API", 2, 3);
    show.episodes[1].plot.reset();
    show.episodes[1].rating.reset();
    show.episodes[2].day.reset();  // year and month only
    api_.AddShow(show);
    auto found = Make().Fetch("tt0000101");
    ASSERT_TRUE(found.has_value()) << found.error().error;
    EXPECT_EQ(found->title, "Through the API");
    EXPECT_EQ(found->source, "graphql");
    ASSERT_EQ(found->episodes.size(), 6u);
    const Episode& e = found->episodes[0];
    EXPECT_EQ(
        e, Ep(1, 1, "Episode 1", std::chrono::year{2020} / 2 / 2, 2020, "Season 1, episode 1.", 5.2f, 101, "tt910001"));
    EXPECT_EQ(found->episodes[1].plot, "");
    EXPECT_EQ(found->episodes[1].rating, 0.0f);
    EXPECT_EQ(found->episodes[1].votes, 0);
    EXPECT_FALSE(found->episodes[2].released.has_value());
    EXPECT_EQ(found->episodes[2].airYear, 2020);
    EXPECT_EQ(found->episodes[3].season, 2);

    auto requests = site_.Requests();
    ASSERT_EQ(requests.size(), 3u);  // the title, then each season once
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.url, "http://api.graphql.imdb.com/");
        EXPECT_EQ(*r.Header("Host"), "api.graphql.imdb.com");
        EXPECT_EQ(*r.Header("Content-Type"), "application/json");
        EXPECT_EQ(*r.Header("x-imdb-client-name"), "imdb-web-next");
        EXPECT_EQ(*r.Header("Origin"), "https://www.imdb.com");
        EXPECT_EQ(*r.Header("Referer"), "https://www.imdb.com/");
        EXPECT_EQ(*r.Header("User-Agent"), kBrowserUserAgent);
    }
    // The title request is sure to be first, because the seasons to ask for are known only from
    // its answer.
    json first = json::parse(requests[0].body);
    EXPECT_EQ(first["query"], std::string(graphql::kTitleQuery));
    EXPECT_EQ(first["variables"], (json{{"id", "tt0000101"}}));
    auto seasons = SeasonRequests();
    // Seasons are requested in parallel and may arrive in either order, so they are sorted before
    // the comparison.
    std::sort(seasons.begin(), seasons.end());
    EXPECT_EQ(seasons, (std::vector<std::pair<std::string, json>>{{"1", nullptr}, {"2", nullptr}}));
    // This may be season 1 or season 2, so only what both requests share is checked.
    json season = json::parse(requests[1].body);
    EXPECT_EQ(season["query"], std::string(graphql::kSeasonQuery));
    EXPECT_EQ(season["variables"]["first"], 250);
    EXPECT_EQ(season["variables"]["id"], "tt0000101");

    // The outcome of this second fetch is not looked at, just the last request it left behind, to
    // see that a configured user agent replaces the browser's.
    Make({{"CRAWL_USER_AGENT", "ops-agent/2"}}).Fetch("tt0000101");
    EXPECT_EQ(*site_.Requests().back().Header("User-Agent"), "ops-agent/2");
}

// With 250 episodes to a page, 300 take a page of 250 and one of 50.
TEST_F(GraphqlSourceTest, ASeasonOf300EpisodesTakesTwoRequests) {
    api_.AddShow(fakesite::MakeGqlShow("tt0000300", "Long Season", 1, 300));
    auto found = Make().Fetch("tt0000300");
    ASSERT_TRUE(found.has_value()) << found.error().error;
    ASSERT_EQ(found->episodes.size(), 300u);
    // Checks that the pages are joined in order: index 249 is episode 250, the last of the first
    // page, and index 250 is episode 251, the first of the second.
    for (int i = 0; i < 300; ++i) EXPECT_EQ(found->episodes[i].episode, i + 1);
    // No sorting is needed here: the second request needs the cursor from the first answer, so the
    // pages of one season follow one another.
    EXPECT_EQ(SeasonRequests(), (std::vector<std::pair<std::string, json>>{{"1", nullptr}, {"1", "cursor:250"}}));
}

TEST_F(GraphqlSourceTest, EachAnswerOfTheApiIsItsKindOfFailure) {
    fakesite::Page forbidden = fakesite::HtmlPage("<html><body><h1>403 ERROR</h1></body></html>");
    forbidden.status = 403;
    fakesite::Page challenge;
    challenge.status = 202;
    challenge.contentType.clear();
    challenge.headers.emplace_back("x-amzn-waf-action", "challenge");
    fakesite::Page captcha = fakesite::HtmlPage("");
    captcha.status = 405;
    captcha.headers.emplace_back("x-amzn-waf-action", "captcha");
    fakesite::Page block = fakesite::HtmlPage("<html>blocked</html>");
    block.status = 200;
    block.headers.emplace_back("x-amzn-waf-action", "block");
    fakesite::Page down = fakesite::HtmlPage("busy");
    down.status = 503;
    fakesite::Page html = fakesite::HtmlPage("<html>sign in</html>");
    const std::string url = "http://api.graphql.imdb.com/";
    api_.ErrorsFor("tt0000404", "Invalid title id");
    struct Case {
        const char* name;
        std::optional<fakesite::Page> page;
        std::string ttid;
        FailureKind kind;
        std::string error;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"403 html", forbidden, "tt1", FailureKind::Blocked, "POST " + url + ": status 403, an HTML page",
         "WARN visit failed url=" + url + " status=403"},
        {"challenge", challenge, "tt1", FailureKind::Blocked, "POST " + url + ": a bot challenge (status 202)",
         "WARN visit failed url=" + url + " status=202"},
        {"captcha 405", captcha, "tt1", FailureKind::Blocked, "POST " + url + ": a bot challenge (status 405)",
         "WARN visit failed url=" + url + " status=405"},
        {"block 200", block, "tt1", FailureKind::Blocked, "POST " + url + ": a bot challenge (status 200)",
         "WARN visit failed url=" + url + " status=200"},
        {"5xx", down, "tt1", FailureKind::Unavailable, "POST " + url + ": status 503",
         "WARN visit failed url=" + url + " status=503"},
        {"html 200", html, "tt1", FailureKind::Blocked, "POST " + url + ": the answer is no JSON",
         "WARN visit failed url=" + url + " status=200"},
        {"errors array", std::nullopt, "tt0000404", FailureKind::NotFound, "the API says: Invalid title id", ""},
        {"null title", std::nullopt, "tt0000999", FailureKind::NotFound, "no such title", ""},
    };
    for (const Case& c : cases) {
        api_.AnswerAll(c.page);
        auto source = Make();
        testing::internal::CaptureStderr();
        auto found = source.Fetch(c.ttid);
        auto log = LogLines(testing::internal::GetCapturedStderr());
        ASSERT_FALSE(found.has_value()) << c.name;
        EXPECT_EQ(found.error().kind, c.kind) << c.name;
        EXPECT_EQ(found.error().error, c.error) << c.name;
        if (!c.logged.empty()) {
            EXPECT_NE(std::find(log.begin(), log.end(), c.logged), log.end()) << c.name;
        }
    }
}

TEST_F(GraphqlSourceTest, OnlyTheHostOfTheUrlIsContacted) {
    site_.SetFallback(fakesite::HtmlPage("<p>not the API</p>"));
    api_.AddShow(fakesite::MakeGqlShow("tt0000102", "Show", 1, 1));
    ASSERT_TRUE(Make().Fetch("tt0000102").has_value());
    // The ftp address is refused with an error naming the variable, before anything is sent.
    auto found = Make({{"GRAPHQL_URL", "ftp://api.graphql.imdb.com/"}}).Fetch("tt0000102");
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind, FailureKind::Unavailable);
    EXPECT_TRUE(found.error().error.starts_with("GRAPHQL_URL: ")) << found.error().error;
    for (const auto& r : site_.Requests()) EXPECT_EQ(r.url, "http://api.graphql.imdb.com/");
    // Both requests belong to the first fetch: one for the title, one for its single season.
    EXPECT_EQ(site_.Requests().size(), 2u);
}

TEST_F(GraphqlSourceTest, SeasonsAreAskedForFourAtATimeAndKeptInOrder) {
    api_.AddShow(fakesite::MakeGqlShow("tt0000103", "Ten", 10, 2));
    // The callback below can run for several requests at once, so the mutex guards both counters.
    std::mutex mu;
    int inFlight = 0, most = 0;
    site_.OnRequest([&](const fakesite::RecordedRequest& r) {
        // Leaves the title request uncounted; it is sent before the seasons and says nothing about
        // how many run together.
        if (r.body.find("\"season\"") == std::string::npos) return;
        {
            // The lock ends with this block, before the sleep. Held through the sleep, it would
            // let in one request at a time and `most` would never pass 1.
            std::lock_guard lock(mu);
            most = std::max(most, ++inFlight);
        }
        // Keeps each request open long enough for the others of its group to overlap with it.
        std::this_thread::sleep_for(50ms);
        std::lock_guard lock(mu);
        --inFlight;
    });
    auto found = Make().Fetch("tt0000103");
    // The callback refers to locals of this test, while site_ outlives them, so it is removed
    // before an ASSERT can return.
    site_.OnRequest(nullptr);
    ASSERT_TRUE(found.has_value()) << found.error().error;
    // An exact match, so a fetch that asks for fewer at once fails as well as one that asks for
    // more.
    EXPECT_EQ(most, 4);
    ASSERT_EQ(found->episodes.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
        // With two episodes a season, index 7 is season 7 / 2 + 1 = 4, episode 7 % 2 + 1 = 2.
        // Answers that finish out of order must still land in these places.
        EXPECT_EQ(found->episodes[i].season, static_cast<int>(i / 2 + 1)) << i;
        EXPECT_EQ(found->episodes[i].episode, static_cast<int>(i % 2 + 1)) << i;
    }
}

TEST_F(GraphqlSourceTest, TheBudgetStopsTheSource) {
    api_.AddShow(fakesite::MakeGqlShow("tt0002000", "Daily", 2000, 1));
    auto found = Make().Fetch("tt0002000");
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind, FailureKind::Unavailable);
    EXPECT_EQ(found.error().error, "over the budget of 200 seasons (the show lists 2000)");
    // Just the title was asked for: the season count is checked against the budget before any
    // season is requested.
    EXPECT_EQ(api_.Bodies().size(), 1u);

    api_.AddShow(fakesite::MakeGqlShow("tt0000301", "Long", 1, 300));
    found = Make({{"CRAWL_MAX_EPISODES", "100"}}).Fetch("tt0000301");
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().error, "over the budget of 100 episodes");

    // Twelve seasons, four at a time, make three rounds of 300ms, so the seasons alone need 900ms
    // against a budget of 800ms. No single request comes near the 3s timeout, so it is the total
    // that stops the fetch.
    api_.AddShow(fakesite::MakeGqlShow("tt0000302", "Slow", 12, 1));
    api_.Delay(300ms);
    found = Make({{"CRAWL_MAX_TIME", "800ms"}}).Fetch("tt0000302");
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind, FailureKind::Unavailable);
    EXPECT_EQ(found.error().error, "over the time budget of 800ms");
}

}  // namespace
}  // namespace showdial::sources
