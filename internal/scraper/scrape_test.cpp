// The show crawl end to end over real HTTP against the fake site (the crawl's proxy).
#include "internal/scraper/scrape.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "cmd/settings/settings.hpp"
#include "internal/scraper/url_template.hpp"
#include "tests/support/fakesite/fake_site.hpp"
#include "tests/support/fakesite/pages.hpp"
#include "tests/support/fakesite/scoped_env.hpp"

namespace showdial::scraper {
namespace {

using fakesite::Card;
using fakesite::MakeCard;
using fakesite::Page;
using fakesite::SeasonPage;
using fakesite::SeasonUrl;
using fakesite::ShowUrl;
using namespace std::chrono_literals;

// RouteSeason builds its addresses from this id, so a test that crawls another show has to route
// that show's pages itself.
const std::string kId = "tt0000042";

Page Html(std::string body) { return fakesite::HtmlPage(std::move(body)); }

// Lines strips the date and time from each captured log line.
std::vector<std::string> Lines(const std::string& raw) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < raw.size()) {
        // On a last line with no newline, end is npos and the length end - start is huge; substr
        // cuts it back to what is left of the text.
        size_t end = raw.find('\n', start);
        std::string line = raw.substr(start, end - start);
        // Expected lines in the tests begin at the level word, so the logger's prefix has to stay
        // exactly 20 characters long. A line of 20 characters or fewer is kept whole.
        out.push_back(line.size() > 20 ? line.substr(20) : line);
        // The npos case is handled apart because npos + 1 wraps to 0, which would start the loop
        // over from the first line without end.
        start = end == std::string::npos ? raw.size() : end + 1;
    }
    return out;
}

// Requested lists the URLs the site was asked for with the season pages, which several clients
// fetch at once and so may arrive in any order, sorted after the show page.
std::vector<std::string> Requested(const fakesite::FakeSite& site) {
    std::vector<std::string> urls = site.RequestedUrls();
    // The show page is the first request of a crawl, since the season numbers come from it. The
    // rest sort as text, not as numbers: season=-1 comes before season=1, and season=10 would come
    // before season=2. The empty check keeps begin() + 1 within the vector.
    if (!urls.empty()) std::sort(urls.begin() + 1, urls.end());
    return urls;
}

// Quoted is a value as the logger writes it when it holds '=' (season URLs do).
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The crawl settings as the configuration reader builds them from a table of variables.
app::CrawlSettings Settings(const std::map<std::string, std::string>& vars, std::chrono::milliseconds timeout) {
    // A variable missing from the table reads as an empty string, so a test unsets one by erasing
    // it from the map.
    app::CrawlSettings settings = showdial::settings::ReadCrawl([&](std::string_view name) {
        auto it = vars.find(std::string(name));
        return it == vars.end() ? std::string() : it->second;
    });
    // Set after ReadCrawl so that the test's timeout replaces whatever the table gave.
    settings.timeout = timeout;
    return settings;
}

// Each test gets its own site, table and log. Scrape builds a new Scraper from vars_ on each call,
// so a test changes a setting by editing vars_ before calling it, and puts the table back if later
// crawls need it.
class ScrapeTest : public testing::Test {
protected:
    void SetUp() override {
        // Pages are routed under their imdb.com addresses, and the proxy setting is what brings
        // those requests to the fake site. TestEnvironment is copied in afterwards, so an entry of
        // the same name there would win.
        vars_["HTTP_PROXY"] = site_.ProxyUrl();
        for (const auto& [name, value] : fakesite::TestEnvironment()) vars_[name] = value;
    }

    // Scrape runs the crawl over the settings in vars_ with standard error captured into log_.
    ScrapeResult Scrape(std::string_view id = kId, const ScrapeLimits& limits = {}) {
        Scraper scraper(Settings(vars_, 5s));
        // GoogleTest allows one stderr capture at a time, so this helper cannot run on several
        // threads or inside another capture. The Scraper is built before the capture begins, which
        // leaves only the crawl's own lines in log_.
        testing::internal::CaptureStderr();
        ScrapeResult result = scraper.Scrape(id, limits);
        log_ = Lines(testing::internal::GetCapturedStderr());
        return result;
    }

    // Routes one season page of kId. The status, headers, content type and delay come from base,
    // but its body is always replaced by the cards given here, so a page that needs a special body
    // is routed directly with site_.Route.
    void RouteSeason(int season, std::vector<Card> cards, Page base = {}) {
        base.body = SeasonPage("Show", {}, cards);
        site_.Route(SeasonUrl(kId, season), base);
    }

    std::map<std::string, std::string> vars_;
    fakesite::FakeSite site_;
    // Holds the lines of the latest Scrape call only; each call replaces it.
    std::vector<std::string> log_;
};

TEST_F(ScrapeTest, SeasonsAreVisitedOnceEachInAscendingOrder) {
    // The tabs are out of order and name season 2 twice. The show page also carries a card for
    // episode 1 of season 1, which must not be counted: that episode is expected once, from its
    // season page.
    site_.Route(ShowUrl(kId), Html(SeasonPage("The Show", {"2", "1", "2", "3"}, {MakeCard(1, 1)})));
    RouteSeason(1, {MakeCard(1, 1), MakeCard(1, 2)});
    RouteSeason(2, {MakeCard(2, 1)});
    RouteSeason(3, {MakeCard(3, 1), MakeCard(3, 2)});
    ScrapeResult result = Scrape();

    EXPECT_EQ(result.title, "The Show");
    EXPECT_EQ(Requested(site_),
              (std::vector<std::string>{ShowUrl(kId), SeasonUrl(kId, 1), SeasonUrl(kId, 2), SeasonUrl(kId, 3)}));
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    for (const auto& e : result.allSeasons) got.emplace_back(e.Season, e.Episode);
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {1, 2}, {2, 1}, {3, 1}, {3, 2}}));

    // Season pages are fetched a few at a time, so their lines interleave: each season is asked
    // for in ascending order and answered after it was asked for.
    std::vector<std::string> crawlLines;
    for (const auto& line : log_) {
        // These lines are written as each season page is read, so their place among the others is
        // not fixed; they are left out before positions are compared.
        if (line.find("extracted episodes") == std::string::npos) crawlLines.push_back(line);
    }
    // One line for the season list, three visits, three responses and the closing total make 8.
    ASSERT_EQ(crawlLines.size(), 8u);
    // The log shows the numbers as the page gave them, before sorting and before the second 2 is
    // dropped.
    EXPECT_EQ(crawlLines.front(), "INFO scraped seasons seasons=\"[2 1 2 3]\"");
    EXPECT_EQ(crawlLines.back(), "INFO scraped all seasons length=5");
    // Gives the position of a line, or 8, the size of the list, when the line is absent.
    auto at = [&](const std::string& line) {
        return std::find(crawlLines.begin(), crawlLines.end(), line) - crawlLines.begin();
    };
    for (int season = 1; season <= 3; ++season) {
        const std::string url = Quoted(SeasonUrl(kId, season));
        EXPECT_LT(at("INFO visiting season url=" + url), at("INFO response url=" + url)) << season;
        if (season > 1) {
            EXPECT_LT(at("INFO visiting season url=" + Quoted(SeasonUrl(kId, season - 1))),
                      at("INFO visiting season url=" + url));
        }
    }
    // Index 7 is the closing total, so the last season's answer has to come before it. An absent
    // line would give 8 and fail here.
    EXPECT_LT(at("INFO response url=" + Quoted(SeasonUrl(kId, 3))), 7);
    EXPECT_NE(std::find(log_.begin(), log_.end(), "INFO extracted episodes length=2"), log_.end());
}

TEST_F(ScrapeTest, LanguageOnTheShowPageAndItsCookieOnTheSeasons) {
    Page show = Html(SeasonPage("Show", {"1", "2"}, {}));
    show.headers.emplace_back("Set-Cookie", "session-id=s1; Path=/; Domain=.imdb.com");
    site_.Route(ShowUrl(kId), show);
    RouteSeason(1, {MakeCard(1, 1)});
    RouteSeason(2, {MakeCard(2, 1)});
    Scrape();
    auto requests = site_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    ASSERT_NE(requests[0].Header("Accept-Language"), nullptr);
    EXPECT_EQ(*requests[0].Header("Accept-Language"), "en-US");
    // Index 0 is the show page, the only request that carries Accept-Language. The season pages
    // may arrive in either order, so the checks below hold for both.
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].Header("Accept-Language"), nullptr) << requests[i].url;
        ASSERT_NE(requests[i].Header("Cookie"), nullptr) << requests[i].url;
        EXPECT_EQ(*requests[i].Header("Cookie"), "session-id=s1");
    }
    for (const auto& r : requests) {
        EXPECT_EQ(*r.Header("Accept"), "*/*");
        EXPECT_TRUE(r.Header("User-Agent")->starts_with("Mozilla/5.0 (compatible; showdial/"))
            << *r.Header("User-Agent");
    }
}

TEST_F(ScrapeTest, ShowPageRedirectsAreFollowedOnlyBetweenTheTwoHosts) {
    const std::string bare = "http://imdb.com/title/" + kId + "/episodes/";
    site_.Route(ShowUrl(kId), fakesite::Redirect(bare, 301));
    site_.Route(bare, Html(SeasonPage("Moved", {"1"}, {})));
    RouteSeason(1, {MakeCard(1, 1)});
    ScrapeResult result = Scrape();
    EXPECT_EQ(result.title, "Moved");
    EXPECT_EQ(result.allSeasons.size(), 1u);

    // The site's record grows over all crawls of a test, so it is emptied to let the last check
    // see the second crawl alone.
    site_.ClearRequests();
    site_.Route(ShowUrl(kId), fakesite::Redirect("http://www.example.com/title/" + kId + "/"));
    result = Scrape();
    EXPECT_EQ(result.title, "");
    EXPECT_TRUE(result.allSeasons.empty());
    // The fake site is the proxy, so a request to the foreign host would have been recorded here.
    // The refusal happens before anything is sent.
    EXPECT_EQ(site_.RequestedUrls(), std::vector<std::string>{ShowUrl(kId)});
}

TEST_F(ScrapeTest, AFailedShowPageGivesAnEmptyResultAndOneLogLine) {
    for (int status : {404, 503}) {
        // The body is a readable show page and season 1 is routed, so a crawl that ignored the
        // status would return a title and an episode.
        Page page = Html(SeasonPage("Never read", {"1"}, {}));
        page.status = status;
        site_.Route(ShowUrl(kId), page);
        RouteSeason(1, {MakeCard(1, 1)});
        site_.ClearRequests();
        ScrapeResult result = Scrape();
        EXPECT_EQ(result.title, "") << status;
        EXPECT_TRUE(result.allSeasons.empty()) << status;
        EXPECT_EQ(log_, (std::vector<std::string>{
                            "WARN visit failed url=" + ShowUrl(kId) + " status=" + std::to_string(status),
                            "INFO scraped all seasons length=0"}))
            << status;
        // Exactly one request, for 503 as well as for 404: a failed show page is not tried again,
        // and no season is asked for.
        EXPECT_EQ(site_.RequestedUrls(), std::vector<std::string>{ShowUrl(kId)});
        ASSERT_EQ(result.failures.size(), 1u);
        EXPECT_EQ(result.failures[0].status, status);
        EXPECT_TRUE(result.failures[0].showPage);
    }
}

TEST_F(ScrapeTest, AFailingSeasonLeavesAGap) {
    site_.Route(ShowUrl(kId), Html(SeasonPage("Show", {"1", "2", "3"}, {})));
    RouteSeason(1, {MakeCard(1, 1)});
    Page broken;
    broken.status = 500;
    // The page answers 500 but still holds a valid card, so an episode of season 2 in the result
    // would mean the status was ignored.
    RouteSeason(2, {MakeCard(2, 1)}, broken);
    RouteSeason(3, {MakeCard(3, 1)});
    ScrapeResult result = Scrape();
    ASSERT_EQ(result.allSeasons.size(), 2u);
    EXPECT_EQ(result.allSeasons[0].Season, 1);
    EXPECT_EQ(result.allSeasons[1].Season, 3);
    // The visiting line is written before the answer is known and the response line only for a
    // page that succeeded, so a failed season has the first without the second.
    EXPECT_NE(std::find(log_.begin(), log_.end(), "INFO visiting season url=" + Quoted(SeasonUrl(kId, 2))), log_.end());
    EXPECT_EQ(std::find(log_.begin(), log_.end(), "INFO response url=" + Quoted(SeasonUrl(kId, 2))), log_.end());
}

TEST_F(ScrapeTest, APageOverTheBodyCapIsAFailedPage) {
    std::string page = SeasonPage("Show", {}, {MakeCard(1, 1)});
    // Puts a comment longer than the cap, then a second card, just ahead of the closing tags. The
    // first card lies before the cut and could still be parsed from a shortened page, which is
    // what the test rules out. The position is counted back from the end, so SeasonPage must end
    // in exactly this text.
    page.insert(page.size() - std::string("</section></section></main></body></html>").size(),
                "<!--" + std::string(10'485'760, 'x') + "-->" + fakesite::CardMarkup(MakeCard(1, 2)));
    const std::string cut = "WARN visit failed url=" + Quoted(SeasonUrl(kId, 1)) + " error=\"page over 10485760 bytes\"";
    // A season page cut at the cap: none of its cards, and the failure says why.
    site_.Route(ShowUrl(kId), Html(SeasonPage("Show", {"1", "2"}, {})));
    site_.Route(SeasonUrl(kId, 1), Html(page));
    RouteSeason(2, {MakeCard(2, 1)});
    ScrapeResult result = Scrape();
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_TRUE(result.failures[0].truncated);
    EXPECT_FALSE(result.failures[0].showPage);
    EXPECT_EQ(result.failures[0].error, "page over 10485760 bytes");
    // Only season 1 is ruled out. The loop also passes on an empty list, so the test does not fix
    // whether season 2's card is kept when another page was cut.
    for (const Episode& e : result.allSeasons) EXPECT_EQ(e.Season, 2);
    EXPECT_NE(std::find(log_.begin(), log_.end(), cut), log_.end());

    // The show's own page cut at the cap: no season is asked for.
    const std::size_t before = site_.Requests().size();
    site_.Route(ShowUrl(kId), Html(page));
    result = Scrape();
    EXPECT_EQ(site_.Requests().size(), before + 1);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_TRUE(result.failures[0].truncated);
    EXPECT_TRUE(result.failures[0].showPage);
    EXPECT_TRUE(result.allSeasons.empty());
}

TEST_F(ScrapeTest, TemplatesWithAPortOrUpperCaseHostAreNotRequested) {
    // Any address that did reach the site would get a page with a title, a season and a card, so
    // an empty result means that the request was not sent.
    site_.SetFallback(Html(SeasonPage("Anything", {"1"}, {MakeCard(1, 1)})));
    // Port 80 is the default for http and host names ignore case, so the first two name the usual
    // host and are still refused: the host must be written exactly. The third merely begins with
    // the permitted name, and the last is no address.
    for (const char* visit : {"http://www.imdb.com:80/title/%s/episodes/", "http://WWW.IMDB.COM/title/%s/episodes/",
                              "http://www.imdb.com.example/title/%s/", "not a url at all %s"}) {
        const auto saved = vars_;
        vars_["VISIT_URL"] = visit;
        ScrapeResult result = Scrape();
        vars_ = saved;
        EXPECT_EQ(result.title, "") << visit;
        EXPECT_TRUE(result.allSeasons.empty()) << visit;
    }
    site_.Route(ShowUrl(kId), Html(SeasonPage("Show", {"1"}, {})));
    // Now only the season template is unacceptable, so the title is read and the season is not
    // fetched.
    vars_["IMDB_EPISODES_URL"] = "http://www.imdb.com:80/title/%s/episodes/?season=%d";
    ScrapeResult result = Scrape();
    EXPECT_EQ(result.title, "Show");
    EXPECT_TRUE(result.allSeasons.empty());
    // Nothing cleared the record since the test began, so this single entry also shows that none
    // of the four templates above sent a request.
    EXPECT_EQ(site_.RequestedUrls(), std::vector<std::string>{ShowUrl(kId)});
}

TEST_F(ScrapeTest, AWindows1252PageArrivesAsUtf8) {
    // Bytes 0x93 and 0x94 are curly quotes in windows-1252 but control codes in ISO-8859-1, so the
    // title tells the two apart. The page names no charset itself; only the Content-Type header
    // does.
    Page show = Html(
        "<html><body><h2 data-testid=\"subtitle\">Caf\xe9 \x93Noir\x94</h2>"
        "<a data-testid=\"tab-season-entry\">1</a></body></html>");
    show.contentType = "text/html; charset=windows-1252";
    site_.Route(ShowUrl(kId), show);
    // The literal is split after the escapes because a hex escape takes in every hex digit that
    // follows: "\xe9e" would be read as one character, not as an accented letter and an e.
    Page season = Html(
        "<html><body><article class=\"episode-item-wrapper\">"
        "<h4 data-testid=\"slate-list-card-title\">S1.E1 \x95 x</h4>"
        "<div class=\"ipc-html-content-inner-div\">Cr\xe8"
        "me br\xfb"
        "l\xe9"
        "e</div></article></body></html>");
    season.contentType = "text/html; charset=windows-1252";
    site_.Route(SeasonUrl(kId, 1), season);
    ScrapeResult result = Scrape();
    EXPECT_EQ(result.title, "Caf\u00e9 \u201cNoir\u201d");
    ASSERT_EQ(result.allSeasons.size(), 1u);
    EXPECT_EQ(result.allSeasons[0].Plot, "Cr\u00e8me br\u00fbl\u00e9e");
}

TEST_F(ScrapeTest, SeasonAndTitleTexts) {
    site_.Route(ShowUrl(kId),
                Html("<html><body><h2 data-testid=\"subtitle\">First</h2>"
                     "<a data-testid=\"tab-season-entry\"> 2\n</a><a data-testid=\"tab-season-entry\">Specials</a>"
                     "<a data-testid=\"tab-season-entry\"></a><a data-testid=\"tab-season-entry\">+1</a>"
                     "<a data-testid=\"tab-season-entry\">1.5</a><a data-testid=\"tab-season-entry\">-1</a>"
                     "<h2 data-testid=\"subtitle\">  Second\n</h2></body></html>"));
    ScrapeResult result = Scrape();
    EXPECT_EQ(result.title, "  Second\n");  // the last match wins, untrimmed
    // Space around a number is ignored and a sign is accepted, so " 2\n" gives 2, "+1" gives 1 and
    // "-1" gives -1. "Specials", the empty tab and "1.5" are not whole numbers and are dropped
    // without a failure.
    EXPECT_EQ(log_.front(), "INFO scraped seasons seasons=\"[2 1 -1]\"");
    EXPECT_EQ(Requested(site_),
              (std::vector<std::string>{ShowUrl(kId), SeasonUrl(kId, -1), SeasonUrl(kId, 1), SeasonUrl(kId, 2)}));
}

TEST_F(ScrapeTest, UnsetVariables) {
    site_.Route(ShowUrl(kId), Html(SeasonPage("Show", {"1"}, {})));
    RouteSeason(1, {MakeCard(1, 1)});
    {
        const auto saved = vars_;
        // Without a season selector the show page still counts as read: its title is kept, the
        // season list is empty and the crawl ends after one request.
        vars_.erase("SEASON_SELECTOR");
        ScrapeResult result = Scrape();
        vars_ = saved;
        EXPECT_EQ(result.title, "Show");
        EXPECT_TRUE(result.allSeasons.empty());
        EXPECT_EQ(log_.front(), "INFO scraped seasons seasons=[]");
        EXPECT_EQ(site_.RequestedUrls(), std::vector<std::string>{ShowUrl(kId)});
    }
    site_.ClearRequests();
    {
        const auto saved = vars_;
        // A missing title selector costs only the title; the seasons are crawled as usual.
        vars_.erase("TITLE_SELECTOR");
        ScrapeResult result = Scrape();
        vars_ = saved;
        EXPECT_EQ(result.title, "");
        EXPECT_EQ(result.allSeasons.size(), 1u);
    }
    site_.ClearRequests();
    {
        const auto saved = vars_;
        vars_.erase("VISIT_URL");
        ScrapeResult result = Scrape();
        vars_ = saved;
        EXPECT_TRUE(result.allSeasons.empty());
        // The whole log is compared: an empty address fails before any request, and the season
        // list line is not written because no show page was read.
        EXPECT_EQ(log_, (std::vector<std::string>{"WARN visit failed url=\"\" error=\"empty url\"",
                                                  "INFO scraped all seasons length=0"}));
        EXPECT_TRUE(site_.Requests().empty());
    }
}

// The settings are a record read once at start: a change of the environment while the crawl
// waits for a page changes nothing in it.
TEST_F(ScrapeTest, SettingsAreTheRecordHandedIn) {
    site_.Route(ShowUrl(kId), Html(SeasonPage("The Show", {"1", "2"}, {})));
    RouteSeason(1, {MakeCard(1, 1), MakeCard(1, 2)});
    RouteSeason(2, {MakeCard(2, 1)});
    fakesite::ScopedEnv env;
    // The process environment starts with the same values as the table, so a crawl that read it
    // would go unnoticed until the handler below changes it.
    for (const auto& [name, value] : vars_) env.Set(name, value);
    site_.OnRequest([&](const fakesite::RecordedRequest& request) {
        // The change is made when the show page is asked for, before its title, tabs and cards are
        // read. The new selectors match nothing and the new template ends in ?s=, so a late read
        // of any of the four would lose the title, the seasons or the episodes, or alter the
        // requested addresses.
        if (request.url == ShowUrl(kId)) {
            ::setenv("TITLE_SELECTOR", "p.nothing", 1);
            ::setenv("SEASON_SELECTOR", "p.nothing", 1);
            ::setenv("IMDB_EPISODES_URL", "http://www.imdb.com/title/%s/episodes/?s=%d", 1);
            ::setenv("EPISODE_CARD_SELECTOR", "article.nothing", 1);
        }
    });
    ScrapeResult result = Scrape();
    site_.OnRequest(nullptr);

    EXPECT_EQ(result.title, "The Show");
    EXPECT_EQ(Requested(site_), (std::vector<std::string>{ShowUrl(kId), SeasonUrl(kId, 1), SeasonUrl(kId, 2)}));
    EXPECT_EQ(result.allSeasons.size(), 3u);
}

TEST_F(ScrapeTest, AShowPageThatIsNotHtmlReadsNoSeasons) {
    Page page = Html(SeasonPage("Show", {"1"}, {}));
    // The body is still a complete show page; only the declared type differs. The visit counts as
    // answered, with no WARN line, but nothing is read from it.
    page.contentType = "application/json";
    site_.Route(ShowUrl(kId), page);
    ScrapeResult result = Scrape();
    EXPECT_EQ(result.title, "");
    EXPECT_EQ(log_, (std::vector<std::string>{"INFO scraped seasons seasons=[]", "INFO scraped all seasons length=0"}));
    EXPECT_EQ(site_.RequestedUrls(), std::vector<std::string>{ShowUrl(kId)});
}

TEST_F(ScrapeTest, TheIdentifierIsPercentEncodedIntoBothTemplates) {
    // Each of the three odd characters would change the address if left as it is: the space
    // becomes %20, the slash %2F and the percent sign %25.
    const std::string odd = "tt 1/%";
    const std::string encoded = "tt%201%2F%25";
    site_.Route("http://www.imdb.com/title/" + encoded + "/episodes/", Html(SeasonPage("Odd", {"4"}, {})));
    // Season 4 has no route. The test looks only at the addresses asked for, and with one season
    // their order is fixed.
    Scrape(odd);
    EXPECT_EQ(site_.RequestedUrls(),
              (std::vector<std::string>{"http://www.imdb.com/title/" + encoded + "/episodes/",
                                        "http://www.imdb.com/title/" + encoded + "/episodes/?season=4"}));
}

TEST_F(ScrapeTest, ParallelCrawlsKeepTheirOwnCookiesAndResults) {
    constexpr int kCrawls = 8;
    for (int i = 0; i < kCrawls; ++i) {
        // Show i has 2 seasons of 1 + i episodes, so the totals run from 2 to 16 and a result
        // stored under the wrong crawl is noticed.
        fakesite::Show show = fakesite::MakeShow("tt10" + std::to_string(i), "Show " + std::to_string(i), 2, 1 + i);
        Page base;
        base.headers.emplace_back("Set-Cookie", "who=" + std::to_string(i) + "; Path=/title/" + show.ttid + "/");
        fakesite::ServeShow(site_, show, base);
    }
    // Sized before the threads start, so each thread writes its own element and the vector never
    // moves.
    std::vector<ScrapeResult> results(kCrawls);
    // One Scraper serves all eight threads, so Scrape must keep the state of a crawl, such as its
    // cookies, out of the object.
    const Scraper scraper(Settings(vars_, 20s));
    std::vector<std::thread> threads;
    // One capture surrounds all the threads; the fixture's Scrape would open one per crawl and
    // write to the shared log_.
    testing::internal::CaptureStderr();
    for (int i = 0; i < kCrawls; ++i) {
        threads.emplace_back([&, i] { results[i] = scraper.Scrape("tt10" + std::to_string(i)); });
    }
    for (auto& t : threads) t.join();
    testing::internal::GetCapturedStderr();
    for (int i = 0; i < kCrawls; ++i) {
        EXPECT_EQ(results[i].title, "Show " + std::to_string(i));
        EXPECT_EQ(results[i].allSeasons.size(), static_cast<size_t>(2 * (1 + i)));
    }
    for (const auto& r : site_.Requests()) {
        size_t at = r.url.find("/title/tt10");
        ASSERT_NE(at, std::string::npos) << r.url;
        // "/title/tt10" is 11 characters long, so the next one is the crawl's number. A single
        // digit is read, which limits kCrawls to 10.
        std::string who = r.url.substr(at + 11, 1);
        if (r.url.find("?season=") != std::string::npos) {
            ASSERT_NE(r.Header("Cookie"), nullptr) << r.url;
            EXPECT_EQ(*r.Header("Cookie"), "who=" + who) << r.url;
        } else {
            // Each crawl begins without cookies, so one on a show page would have come from
            // another crawl.
            EXPECT_EQ(r.Header("Cookie"), nullptr) << r.url;
        }
    }
}

// Season pages go out a few at a time: never more than four at once, and the episodes still come
// out in season order whatever order the answers arrive in.
TEST_F(ScrapeTest, SeasonPagesAreFetchedFourAtATimeAndKeptInSeasonOrder) {
    fakesite::Show show = fakesite::MakeShow(kId, "Long", 12, 2);
    fakesite::ServeShow(site_, show);
    std::mutex mu;
    int inFlight = 0, most = 0;
    site_.OnRequest([&](const fakesite::RecordedRequest& request) {
        if (request.url.find("?season=") == std::string::npos) return;
        {
            // The lock covers only the count and is released before the sleep. Held through it,
            // the handlers would wait for one another and the count would never pass 1.
            std::lock_guard lock(mu);
            most = std::max(most, ++inFlight);
        }
        // Later seasons answer sooner, so arrival order differs from season order.
        const int season = std::stoi(request.url.substr(request.url.find("?season=") + 8));
        // Season 1 waits 20 + 10 * 11 = 130 ms and season 12 only 20 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * (12 - season)));
        std::lock_guard lock(mu);
        --inFlight;
    });
    ScrapeResult result = Scrape();
    // The handler refers to locals of this test, while site_ belongs to the fixture and outlives
    // them, so it is removed before they go.
    site_.OnRequest(nullptr);
    // Equality checks both sides: the default limit of four is not exceeded, and it is actually
    // reached.
    EXPECT_EQ(most, 4);
    ASSERT_EQ(result.allSeasons.size(), 24u);
    for (std::size_t i = 0; i < result.allSeasons.size(); ++i) {
        // Twelve seasons of two episodes give 24 entries; index 5, for example, must be season 3,
        // episode 2.
        EXPECT_EQ(result.allSeasons[i].Season, static_cast<std::int64_t>(i / 2 + 1)) << i;
        EXPECT_EQ(result.allSeasons[i].Episode, static_cast<std::int64_t>(i % 2 + 1)) << i;
    }
}

TEST_F(ScrapeTest, ChallengesAndFailedSeasonsAreListedAndLogged) {
    Page challenge;
    challenge.status = 202;
    challenge.headers.emplace_back("x-amzn-waf-action", "challenge");
    challenge.contentType.clear();
    site_.Route(ShowUrl(kId), challenge);
    ScrapeResult result = Scrape();
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_TRUE(result.failures[0].challenge);
    EXPECT_TRUE(result.failures[0].showPage);
    EXPECT_EQ(result.failures[0].status, 202);
    EXPECT_NE(std::find(log_.begin(), log_.end(), "WARN visit failed url=" + ShowUrl(kId) + " status=202"), log_.end());

    site_.Route(ShowUrl(kId), Html(SeasonPage("Show", {"1", "2"}, {})));
    Page forbidden = Html("<p>no</p>");
    forbidden.status = 403;
    RouteSeason(1, {}, forbidden);
    // Routed directly because RouteSeason would fill in a body, and the empty body of a 200 answer
    // is what marks it as a challenge.
    site_.Route(SeasonUrl(kId, 2), Html(""));
    result = Scrape();
    EXPECT_TRUE(result.allSeasons.empty());
    ASSERT_EQ(result.failures.size(), 2u);
    // Failures are listed by season, whichever page fails first, so index 0 is season 1 with its
    // plain 403 and index 1 is season 2.
    EXPECT_EQ(result.failures[0].status, 403);
    EXPECT_FALSE(result.failures[0].challenge);
    EXPECT_FALSE(result.failures[0].showPage);
    EXPECT_TRUE(result.failures[1].challenge);  // an empty 200 page
    EXPECT_NE(std::find(log_.begin(), log_.end(), "WARN visit failed url=" + Quoted(SeasonUrl(kId, 1)) + " status=403"),
              log_.end());
}

TEST_F(ScrapeTest, ATransportFailureIsLoggedWithCurlsMessage) {
    vars_["HTTP_PROXY"] = "http://127.0.0.1:1";  // nothing listens there
    ScrapeResult result = Scrape();
    ASSERT_EQ(result.failures.size(), 1u);
    // No answer came, so the status stays 0 and the log line carries error= in place of status=.
    EXPECT_EQ(result.failures[0].status, 0);
    ASSERT_FALSE(log_.empty());
    EXPECT_TRUE(log_[0].starts_with("WARN visit failed url=" + ShowUrl(kId) + " error=\"GET " + ShowUrl(kId) + ": "))
        << log_[0];
    // Leaving out the first letter accepts both "Connect" and "connect", as curl's wording may
    // differ.
    EXPECT_NE(log_[0].find("onnect"), std::string::npos) << log_[0];
}

TEST_F(ScrapeTest, BeyondABudgetTheCrawlStopsAndKeepsNothing) {
    std::vector<std::string> tabs;
    for (int i = 1; i <= 2000; ++i) tabs.push_back(std::to_string(i));
    site_.Route(ShowUrl(kId), Html(SeasonPage("Daily", tabs, {})));
    ScrapeLimits limits;
    limits.maxSeasons = 200;
    ScrapeResult result = Scrape(kId, limits);
    // The count is checked as soon as the tabs are read, so 2000 seasons against a limit of 200
    // cost one request, and not even the first 200 are fetched.
    EXPECT_EQ(result.overBudget, "over the budget of 200 seasons (the show lists 2000)");
    EXPECT_TRUE(result.allSeasons.empty());
    EXPECT_EQ(site_.RequestedUrls(), std::vector<std::string>{ShowUrl(kId)});

    fakesite::ServeShow(site_, fakesite::MakeShow(kId, "Show", 3, 2));
    limits = ScrapeLimits{};
    limits.maxEpisodes = 3;
    // One page at a time makes the count predictable: 2 episodes after season 1, then 4 after
    // season 2, which is over 3. The two already read are dropped as well.
    limits.parallel = 1;
    result = Scrape(kId, limits);
    EXPECT_EQ(result.overBudget, "over the budget of 3 episodes");
    EXPECT_TRUE(result.allSeasons.empty());
    EXPECT_EQ(log_.back(), "INFO scraped all seasons length=0");

    Page slow;
    // At 400 ms a page, the show page and two rounds of four seasons need about 1.2 s, more than
    // the one second allowed.
    slow.delay = 400ms;
    fakesite::ServeShow(site_, fakesite::MakeShow(kId, "Show", 8, 1), slow);
    limits = ScrapeLimits{};
    // The deadline is a point in time, not a duration, so it is set last, just before the crawl
    // starts.
    limits.deadline = std::chrono::steady_clock::now() + 1s;
    // The message quotes this text as given; the crawl does not work it out from the deadline.
    limits.timeBudget = "1s";
    result = Scrape(kId, limits);
    EXPECT_EQ(result.overBudget, "over the time budget of 1s");
    EXPECT_TRUE(result.allSeasons.empty());
}

TEST(ExpandTemplate, Conversions) {
    struct Case {
        std::string pattern;
        std::vector<TemplateArg> args;
        std::string want;
    };
    // Arguments are used up from left to right. A conversion without one becomes a marker such as
    // %!d(MISSING), and surplus arguments are ignored. The unknown %x is copied and takes no
    // argument, so "%x %s" with "a" gives "%x a". A lone percent sign at the end stays.
    const std::vector<Case> cases = {
        {"https://x/title/%s/episodes/?season=%d",
         {std::string("tt1"), std::int64_t{3}},
         "https://x/title/tt1/episodes/?season=3"},
        {"100%% %s", {std::string("a")}, "100% a"},
        {"%v-%d", {std::string("a"), std::int64_t{-2}}, "a--2"},
        {"%s and %d", {std::string("a")}, "a and %!d(MISSING)"},
        {"%x %s", {std::string("a")}, "%x a"},
        {"plain", {std::string("extra")}, "plain"},
        {"trailing %", {}, "trailing %"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandTemplate(c.pattern, c.args), c.want) << c.pattern;
}

}  // namespace
}  // namespace showdial::scraper
