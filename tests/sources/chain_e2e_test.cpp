// First sights through the chain of sources, end to end: the server asks the pages, then the
// GraphQL API (both played by the fake site), stores what the first of them yields, and answers
// 404 or 502 when none does. One server for the suite; each test uses its own ids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/fakesite/fake_site.hpp"
#include "tests/support/fakesite/graphql.hpp"
#include "tests/support/fakesite/pages.hpp"
#include "tests/support/server/stack.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using showdial::testing::HttpResponse;

// SourcesStack is the default order of episode sources, the fake site playing the pages and the
// GraphQL endpoint; started on first use.
showdial::testing::Stack& SourcesStack() {
    static const std::unique_ptr<showdial::testing::Stack> stack = showdial::testing::StartOrAbort({.graphql = true});
    return *stack;
}

// GraphqlRequestsFor counts the bodies the GraphQL endpoint received that name this id.
std::size_t GraphqlRequestsFor(const std::string& ttid) {
    // The id is searched with its quotes, so a longer id that begins with it does not match. A
    // body counts once however often it names the id.
    std::size_t n = 0;
    for (const std::string& body : SourcesStack().api().Bodies()) n += body.find("\"" + ttid + "\"") != std::string::npos;
    return n;
}

// The stack is touched first because the fetch takes no server argument, and in a test that has
// not used the stack yet nothing would be listening.
HttpResponse Get(const std::string& ttid) {
    SourcesStack();
    return showdial::testing::MustFetch("GET", "/tvshow?ttid=" + ttid);
}

// A bot challenge as the pages send it: a success status, no content type and a header that names
// the action. The status alone does not look like a failure, yet the log must say blocked.
fakesite::Page Challenge() {
    fakesite::Page page;
    page.status = 202;
    page.contentType.clear();
    page.headers.emplace_back("x-amzn-waf-action", "challenge");
    return page;
}

// A plain refusal with an HTML body. Played by the API, the same page is logged with "an HTML
// page" added, since JSON was expected there.
fakesite::Page Forbidden() {
    fakesite::Page page = fakesite::HtmlPage("<html><body><h1>403 ERROR</h1>Request blocked.</body></html>");
    page.status = 403;
    return page;
}

std::string Stored(const std::string& ttid) {
    return SourcesStack().Scalar("select count(*) from tv_show where tt_imdb = '" + ttid + "'");
}

TEST(SourcesChain, PagesChallengedTheApiStoresTheShowWithDatesPlotsRatingsAndVotes) {
    const std::string ttid = "tt7000001";
    auto& stack = SourcesStack();
    // Only the show's page is routed. The pages source fails on its first visit, so no season page
    // is needed.
    stack.site().Route(fakesite::ShowUrl(ttid), Challenge());
    // Two seasons of two episodes, listed in order: index 0 is 1x1, 1 is 1x2, 2 is 2x1 and 3 is
    // 2x2. The resets below therefore hit 1x2 and 2x1.
    fakesite::GqlShow show = fakesite::MakeGqlShow(ttid, "Through The API", 2, 2);
    show.episodes[1].day.reset();  // a year and a month only
    show.episodes[1].plot.reset();
    show.episodes[2].rating.reset();
    stack.api().AddShow(show);

    const HttpResponse r = Get(ttid);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("Through The API"), std::string::npos);
    EXPECT_EQ(stack.Scalar("select source from tv_show where tt_imdb = '" + ttid + "'"), "graphql");
    const std::string episodes =
        "from episodes e join tv_show s on s.id = e.tv_show_id where s.tt_imdb = '" + ttid + "'";
    // The coalesce calls keep a row with a null date in the result: || with a null gives null, and
    // string_agg skips nulls. Episode 1x2 shows "- 2020", no date but a known year, and ends in an
    // empty plot. Episode 2x1, whose rating is missing, is stored with rating 0 and 0 votes.
    EXPECT_EQ(stack.Scalar(
                  "select string_agg(e.season || 'x' || e.episode || ' ' || coalesce(e.released::text, '-') || ' ' ||"
                  " coalesce(e.air_year::text, '-') || ' ' || e.avg_rating || ' ' || e.vote_count || ' ' ||"
                  " e.tt_imdb || ' ' || e.plot, '|' order by e.season, e.episode) " +
                  episodes),
              "1x1 2020-02-02 2020 5.2 101 tt910001 Season 1, episode 1.|"
              "1x2 - 2020 5.3 102 tt910002 |"
              "2x1 2020-03-02 2020 0 0 tt920001 Season 2, episode 1.|"
              "2x2 2020-03-03 2020 5.4 202 tt920002 Season 2, episode 2.");

    EXPECT_EQ(stack.LogLines("WARN visit failed url=" + fakesite::ShowUrl(ttid) + " status=202").size(), 1u);
    EXPECT_EQ(stack
                  .LogLines("WARN source failed ttid=" + ttid + " source=pages reason=blocked error=\"GET " +
                            fakesite::ShowUrl(ttid) + ": a bot challenge (status 202)\"")
                  .size(),
              1u);
    std::size_t seen = 0;
    for (const auto& req : stack.site().Requests()) {
        // The suite shares one site, so the requests are narrowed to the API's address and to
        // bodies with this id.
        if (req.url != fakesite::kGraphqlUrl || req.body.find(ttid) == std::string::npos) continue;
        ++seen;
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(*req.Header("Content-Type"), "application/json");
        EXPECT_EQ(*req.Header("x-imdb-client-name"), "imdb-web-next");
        EXPECT_EQ(*req.Header("Origin"), "https://www.imdb.com");
        EXPECT_EQ(*req.Header("Referer"), "https://www.imdb.com/");
        EXPECT_TRUE(req.Header("User-Agent")->starts_with("Mozilla/5.0 (X11; Linux x86_64)"))
            << *req.Header("User-Agent");
        const json body = json::parse(req.body);
        EXPECT_TRUE(body.contains("query"));
        EXPECT_EQ(body["variables"]["id"], ttid);
    }
    EXPECT_EQ(seen, 3u);  // the title, then each of the two seasons

    // Stored now: the next request reads the database and asks no source.
    ASSERT_EQ(Get(ttid).status, 200);
    // Still three after a second page view, so that view cost the API nothing.
    EXPECT_EQ(GraphqlRequestsFor(ttid), 3u);
}

TEST(SourcesChain, ASeasonOf300EpisodesThroughTheApiIsStoredWhole) {
    const std::string ttid = "tt7000002";
    auto& stack = SourcesStack();
    stack.site().Route(fakesite::ShowUrl(ttid), Forbidden());
    // One season of 300 episodes is more than the API hands out at once, so storing it whole
    // depends on following the cursor.
    stack.api().AddShow(fakesite::MakeGqlShow(ttid, "Very Long Season", 1, 300));
    const HttpResponse r = Get(ttid);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(stack.Scalar("select count(*) from episodes e join tv_show s on s.id = e.tv_show_id where s.tt_imdb = '" +
                           ttid + "'"),
              "300");
    EXPECT_EQ(GraphqlRequestsFor(ttid), 3u);  // the title, then the season in two pages
    EXPECT_EQ(stack.LogLines("WARN source failed ttid=" + ttid + " source=pages reason=blocked").size(), 1u);
}

TEST(SourcesChain, EveryRemoteBlockedIs502WithNothingStoredAndTheNextRequestTriesAgain) {
    const std::string ttid = "tt7000003";
    auto& stack = SourcesStack();
    stack.site().Route(fakesite::ShowUrl(ttid), Forbidden());
    stack.api().AnswerAll(Forbidden());
    const HttpResponse r = Get(ttid);
    // AnswerAll covers every show and the server is shared, so the block is lifted as soon as the
    // answer is in, before any check.
    stack.api().AnswerAll(std::nullopt);
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, "Bad Gateway");
    EXPECT_EQ(Stored(ttid), "0");
    EXPECT_EQ(stack
                  .LogLines("WARN source failed ttid=" + ttid + " source=pages reason=blocked error=\"GET " +
                            fakesite::ShowUrl(ttid) + ": status 403\"")
                  .size(),
              1u);
    EXPECT_EQ(stack
                  .LogLines("WARN source failed ttid=" + ttid + " source=graphql reason=blocked error=\"POST " +
                            std::string(fakesite::kGraphqlUrl) + ": status 403, an HTML page\"")
                  .size(),
              1u);
    // A blocked source says nothing about whether the show exists, so this outcome must not be
    // logged as not found. That also separates 502 from the 404 of an unknown id.
    EXPECT_TRUE(stack.LogLines("ERROR show not found ttid=" + ttid).empty());

    // The API answers again: the next request asks again and stores the show.
    stack.api().AddShow(fakesite::MakeGqlShow(ttid, "Second Try", 1, 2));
    ASSERT_EQ(Get(ttid).status, 200);
    EXPECT_EQ(Stored(ttid), "1");
    // The pages stay forbidden, so each of the two requests logs one failure. The second line
    // shows that the first failure was not remembered as an answer.
    EXPECT_EQ(stack.LogLines("WARN source failed ttid=" + ttid + " source=pages").size(), 2u);
}

TEST(SourcesChain, AnUnknownIdIs404AfterBothWereAsked) {
    const std::string ttid = "tt7000004";
    auto& stack = SourcesStack();
    const HttpResponse r = Get(ttid);  // the pages answer 404, the API a null title
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "Not Found");
    EXPECT_EQ(Stored(ttid), "0");
    // A lower bound only: the test needs the API to have been asked, not a fixed number of
    // requests.
    EXPECT_GE(GraphqlRequestsFor(ttid), 1u);
    EXPECT_EQ(stack
                  .LogLines("WARN source failed ttid=" + ttid + " source=pages reason=not_found error=\"GET " +
                            fakesite::ShowUrl(ttid) + ": status 404\"")
                  .size(),
              1u);
    EXPECT_EQ(
        stack.LogLines("WARN source failed ttid=" + ttid + " source=graphql reason=not_found error=\"no such title\"")
            .size(),
        1u);
    // Logged here because both sources said the title does not exist, unlike the blocked case,
    // where this line must be absent.
    EXPECT_EQ(stack.LogLines("ERROR show not found ttid=" + ttid).size(), 1u);
    // The datasets were never imported: asked, skipped, and counted for nothing.
    EXPECT_TRUE(stack.LogLines("WARN unknown episode source").empty());
    // No id is in this search, so it covers the whole log of the shared server: in no test run so
    // far may the datasets be logged as a failed source.
    EXPECT_TRUE(stack.LogLines("source=datasets reason=").empty());
}

TEST(SourcesChain, TwoThousandSeasonTabsAreBeyondTheBudgetAndNothingIsStored) {
    const std::string ttid = "tt7000005";
    auto& stack = SourcesStack();
    std::vector<std::string> tabs;
    for (int i = 1; i <= 2000; ++i) tabs.push_back(std::to_string(i));
    // The page lists 2000 season tabs and no cards, so the number of tabs alone decides the
    // outcome.
    stack.site().Route(fakesite::ShowUrl(ttid), fakesite::HtmlPage(fakesite::SeasonPage("Daily", tabs, {})));
    const HttpResponse r = Get(ttid);
    // The API was not given this show either. One source unavailable is enough for 502, because
    // the show may still exist; 404 needs every answer to be not found.
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(Stored(ttid), "0");
    std::size_t seasonPages = 0;
    // Season addresses are the show's address with a query, so the "?" leaves the show's own page
    // out. Zero means the budget is checked before the first season visit, not after 200 of them.
    for (const auto& url : stack.site().RequestedUrls()) seasonPages += url.starts_with(fakesite::ShowUrl(ttid) + "?");
    EXPECT_EQ(seasonPages, 0u);
    EXPECT_EQ(stack
                  .LogLines("WARN source failed ttid=" + ttid +
                            " source=pages reason=unavailable error=\"over the budget of 200 seasons (the show "
                            "lists 2000)\"")
                  .size(),
              1u);
}

// The figure of the parallel season crawl: a 20-season show whose every page takes 500 ms. Its
// time is printed, not judged (sequential visits would take 10.5 s).
TEST(SourcesChain, TwentySeasonsAtHalfASecondAPageAreStoredInSeasonOrder) {
    const std::string ttid = "tt7000006";
    auto& stack = SourcesStack();
    // Serves as the pattern for the show's pages: only its delay is set. One show page and 20
    // season pages at 500 ms make the 10.5 s of sequential visits.
    fakesite::Page slow;
    slow.delay = 500ms;
    fakesite::ServeShow(stack.site(), fakesite::MakeShow(ttid, "Twenty", 20, 3), slow);
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse r = Get(ttid);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(r.status, 200) << r.body;
    std::printf("20-season first sight, 500 ms per page: %lld ms (goal under 3500 ms)\n",
                static_cast<long long>(took.count()));
    // Puts the time in the test report as well, where runs can be compared.
    RecordProperty("first_sight_ms", static_cast<int>(took.count()));
    EXPECT_EQ(stack.Scalar("select source from tv_show where tt_imdb = '" + ttid + "'"), "pages");
    // Ordered by row id, which follows insertion, not by season. Seasons fetched in parallel can
    // finish in any order; if they were stored as they finished, this list would be shuffled.
    // Taking episode 1 gives one row per season.
    EXPECT_EQ(stack.Scalar("select string_agg(e.season::text, ',' order by e.id) from episodes e join tv_show s on "
                           "s.id = e.tv_show_id where s.tt_imdb = '" +
                           ttid + "' and e.episode = 1"),
              "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20");
}

}  // namespace
