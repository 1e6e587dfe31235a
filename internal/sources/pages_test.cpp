// Source "pages" against the fake site: what each answer of the site makes of a first sight.
#include "internal/sources/pages.hpp"

#include <gtest/gtest.h>

#include "cmd/settings/settings.hpp"
#include "internal/sources/remote_test_support.hpp"

namespace showdial::sources {
namespace {

using namespace std::chrono_literals;
using fakesite::Page;
using testing_support::LogLines;

const std::string kId = "tt0000077";

class PagesSourceTest : public testing::Test {
protected:
    PagesSource Make(std::map<std::string, std::string> extra = {}) {
        auto vars = testing_support::TestVariables(site_);
        for (auto& [k, v] : extra) vars[k] = v;
        app::CrawlSettings crawl = showdial::settings::ReadCrawl(testing_support::TableLookup(vars));
        crawl.timeout = 3s;
        return PagesSource(crawl, showdial::settings::ReadSources(testing_support::TableLookup(vars)).budget);
    }
    fakesite::FakeSite site_;
};

TEST_F(PagesSourceTest, AShowWithItsEpisodes) {
    fakesite::ServeShow(site_, fakesite::MakeShow(kId, "Two Seasons", 2, 3));
    auto show = Make().Fetch(kId);
    ASSERT_TRUE(show.has_value()) << show.error().error;
    EXPECT_EQ(show->title, "Two Seasons");
    EXPECT_EQ(show->source, "pages");
    // Two seasons of three episodes each.
    ASSERT_EQ(show->episodes.size(), 6u);
    const Episode& first = show->episodes[0];
    EXPECT_EQ(first.season, 1);
    EXPECT_EQ(first.episode, 1);
    EXPECT_EQ(first.title, "Episode 1");
    // Stops here if the date is missing, since the next check dereferences it.
    ASSERT_TRUE(first.released.has_value());
    EXPECT_EQ(*first.released, std::chrono::year{2001} / 3 / 2);  // "Sun, Mar 2, 2001" on the card
    // FromCard fills in neither the year nor the episode's id, so both stay at their defaults for
    // this source, even when the full date is known.
    EXPECT_FALSE(first.airYear.has_value());
    EXPECT_GT(first.rating, 0.0f);
    EXPECT_GT(first.votes, 0);
    EXPECT_EQ(first.ttid, "");
    // The last index is season 2, episode 3, which shows that seasons keep their order in the flat
    // list.
    EXPECT_EQ(show->episodes[5].season, 2);
    EXPECT_EQ(show->episodes[5].episode, 3);
}

TEST_F(PagesSourceTest, TheSeriesFactsOfATitlePage) {
    struct Case {
        const char* name;
        std::string head;  // what the show's page carries besides its tabs
        std::optional<std::int32_t> start, end;
        std::vector<std::string> genres;
        std::optional<float> rating;
        std::optional<std::int64_t> votes;
    };
    const std::string ld = R"(<script type="application/ld+json">{"@type":"TVSeries","name":"Facts","genre":["Crime",)"
                           R"("Drama","Thriller"],"datePublished":"2008-01-20","aggregateRating":{"ratingCount":)"
                           R"(2700000,"ratingValue":9.5}}</script>)";
    const std::string hero = R"(<ul><li>TV Series</li><li><a href="/title/tt0000077/releaseinfo/?ref_=tt_ov_rdat">)"
                             "2008\u20132013</a></li></ul>";
    const std::vector<Case> cases = {
        {"both places", ld + hero, 2008, 2013, {"Crime", "Drama", "Thriller"}, 9.5f, 2700000},
        {"running", ld + R"(<a href="/title/tt0000077/releaseinfo/">2019–</a>)", 2019, std::nullopt,
         {"Crime", "Drama", "Thriller"}, 9.5f, 2700000},
        {"JSON-LD alone", ld, 2008, std::nullopt, {"Crime", "Drama", "Thriller"}, 9.5f, 2700000},
        {"an episode-list page", "", std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        fakesite::ServeShow(site_, fakesite::MakeShow(kId, "Facts", 1, 1));
        std::string page = fakesite::SeasonPage("Facts", {"1"}, {});
        page.insert(page.find("<main>"), c.head);
        site_.Route(fakesite::ShowUrl(kId), fakesite::HtmlPage(page));
        auto show = Make().Fetch(kId);
        ASSERT_TRUE(show.has_value()) << c.name << ": " << show.error().error;
        EXPECT_EQ(show->startYear, c.start) << c.name;
        EXPECT_EQ(show->endYear, c.end) << c.name;
        EXPECT_EQ(show->genres, c.genres) << c.name;
        EXPECT_EQ(show->seriesRating, c.rating) << c.name;
        EXPECT_EQ(show->seriesVotes, c.votes) << c.name;
    }
}

TEST_F(PagesSourceTest, EachAnswerOfTheSiteIsItsKindOfFailure) {
    Page challenge;
    challenge.status = 202;
    challenge.contentType.clear();
    challenge.headers.emplace_back("x-amzn-waf-action", "challenge");
    Page forbidden = fakesite::HtmlPage("<html><body>Forbidden</body></html>");
    forbidden.status = 403;
    Page missing = fakesite::HtmlPage("<html><body>404</body></html>");
    missing.status = 404;
    Page down = fakesite::HtmlPage("");
    down.status = 503;
    const std::string url = fakesite::ShowUrl(kId);
    auto waf = [](int status, const char* action) {
        Page p = fakesite::HtmlPage(status == 200 ? "<html>solve this</html>" : "");
        p.status = status;
        p.headers.emplace_back("x-amzn-waf-action", action);
        return p;
    };
    struct Case {
        const char* name;
        Page page;
        FailureKind kind;
        std::string error;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"challenge", challenge, FailureKind::Blocked, "GET " + url + ": a bot challenge (status 202)",
         "WARN visit failed url=" + url + " status=202"},
        {"empty 200", fakesite::HtmlPage(""), FailureKind::Blocked, "GET " + url + ": an empty page (status 200)",
         "WARN visit failed url=" + url + " status=200"},
        {"forbidden", forbidden, FailureKind::Blocked, "GET " + url + ": status 403",
         "WARN visit failed url=" + url + " status=403"},
        // The firewall's header makes any answer a block: a captcha, a block, even with a page.
        {"captcha 405", waf(405, "captcha"), FailureKind::Blocked, "GET " + url + ": status 405",
         "WARN visit failed url=" + url + " status=405"},
        {"block 403", waf(403, "block"), FailureKind::Blocked, "GET " + url + ": status 403",
         "WARN visit failed url=" + url + " status=403"},
        {"challenge 200", waf(200, "challenge"), FailureKind::Blocked, "GET " + url + ": a bot challenge (status 200)",
         "WARN visit failed url=" + url + " status=200"},
        {"not found", missing, FailureKind::NotFound, "GET " + url + ": status 404",
         "WARN visit failed url=" + url + " status=404"},
        {"server error", down, FailureKind::Unavailable, "GET " + url + ": status 503",
         "WARN visit failed url=" + url + " status=503"},
        {"no season", fakesite::HtmlPage(fakesite::SeasonPage("Film", {}, {})), FailureKind::NotFound,
         "no episode on the pages", ""},
    };
    for (const Case& c : cases) {
        site_.Route(url, c.page);
        auto source = Make();
        testing::internal::CaptureStderr();
        auto show = source.Fetch(kId);
        auto log = LogLines(testing::internal::GetCapturedStderr());
        ASSERT_FALSE(show.has_value()) << c.name;
        EXPECT_EQ(show.error().kind, c.kind) << c.name;
        EXPECT_EQ(show.error().error, c.error) << c.name;
        if (!c.logged.empty()) {
            EXPECT_NE(std::find(log.begin(), log.end(), c.logged), log.end()) << c.name;
        }
    }
}

TEST_F(PagesSourceTest, NoNetworkIsUnavailableWithCurlsMessage) {
    // Points the crawl at a local proxy port where no connection is expected to succeed, so no
    // HTTP status ever comes back.
    auto source = Make({{"HTTP_PROXY", "http://127.0.0.1:1"}});
    testing::internal::CaptureStderr();
    auto show = source.Fetch(kId);
    auto log = LogLines(testing::internal::GetCapturedStderr());
    ASSERT_FALSE(show.has_value());
    EXPECT_EQ(show.error().kind, FailureKind::Unavailable);
    // Just the start is compared, because the rest is curl's own wording, which can differ between
    // versions and systems.
    EXPECT_TRUE(show.error().error.starts_with("GET " + fakesite::ShowUrl(kId) + ": ")) << show.error().error;
    ASSERT_FALSE(log.empty());
    // Without a status the log line carries `error=` in place of `status=`, the other branch of
    // LogVisitFailure.
    EXPECT_TRUE(log[0].starts_with("WARN visit failed url=" + fakesite::ShowUrl(kId) + " error=")) << log[0];
}

TEST_F(PagesSourceTest, TheBudgetStopsTheCrawl) {
    // A single page with 2000 season tabs is enough: the crawl counts the tabs and gives up before
    // visiting a season, hence the one request below.
    std::vector<std::string> tabs;
    for (int i = 1; i <= 2000; ++i) tabs.push_back(std::to_string(i));
    site_.Route(fakesite::ShowUrl(kId), fakesite::HtmlPage(fakesite::SeasonPage("Daily", tabs, {})));
    auto show = Make().Fetch(kId);  // the default budget: 200 seasons
    ASSERT_FALSE(show.has_value());
    EXPECT_EQ(show.error().kind, FailureKind::Unavailable);
    EXPECT_EQ(show.error().error, "over the budget of 200 seasons (the show lists 2000)");
    EXPECT_EQ(site_.Requests().size(), 1u);

    // Three seasons of four make 12 episodes, two more than allowed. The episodes already gathered
    // do not turn this into a partial show.
    fakesite::ServeShow(site_, fakesite::MakeShow(kId, "Show", 3, 4));
    show = Make({{"CRAWL_MAX_EPISODES", "10"}}).Fetch(kId);
    ASSERT_FALSE(show.has_value());
    EXPECT_EQ(show.error().error, "over the budget of 10 episodes");

    // One delayed page fits both the 700ms budget and the 3s timeout, so it takes the sum over the
    // twelve seasons to run out of time.
    Page slow;
    slow.delay = 300ms;
    fakesite::ServeShow(site_, fakesite::MakeShow(kId, "Show", 12, 1), slow);
    show = Make({{"CRAWL_MAX_TIME", "700ms"}}).Fetch(kId);
    ASSERT_FALSE(show.has_value());
    EXPECT_EQ(show.error().kind, FailureKind::Unavailable);
    // 700ms is no whole number of seconds, so DurationText leaves it in milliseconds.
    EXPECT_EQ(show.error().error, "over the time budget of 700ms");
}

}  // namespace
}  // namespace showdial::sources
