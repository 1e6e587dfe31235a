// The crawling component against the fake site over real HTTP: the fake is the proxy, so
// requests for http://www.imdb.com/... reach it with the real host names.
#include "platform/crawl/collector.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/crawl/transport.hpp"
#include "tests/support/fakesite/fake_site.hpp"
#include "tests/support/fakesite/scoped_env.hpp"

namespace platform::crawl {
namespace {

using fakesite::Page;
using namespace std::chrono_literals;

// Plain http, so that the proxy receives the full URL of each request and the fake can route on
// it.
const std::string kWww = "http://www.imdb.com";
const std::string kBare = "http://imdb.com";

Page Html(std::string body) { return fakesite::HtmlPage(std::move(body)); }

// The proxy settings as the program's configuration reader would read them from this process's
// environment at start.
ProxySettings ProxyFromEnvironment() {
    return ProxySettings::FromLookup([](std::string_view name) {
        // getenv needs a terminated string, hence the copy of name; an unset variable reads as
        // empty text.
        const char* v = std::getenv(std::string(name).c_str());
        return v ? std::string(v) : std::string();
    });
}

// Each test gets its own fake site and environment changes. Collectors made through Make use site_
// as their HTTP proxy, so it answers for the real host names and can report what arrived.
class CollectorTest : public testing::Test {
protected:
    // Clears the other proxy variables first: a NO_PROXY or lower-case value inherited from the
    // machine could steer requests past the fake.
    void SetUp() override {
        env_.Unset("http_proxy");
        env_.Unset("https_proxy");
        env_.Unset("HTTPS_PROXY");
        env_.Unset("NO_PROXY");
        env_.Unset("no_proxy");
        env_.Set("HTTP_PROXY", site_.ProxyUrl());
    }

    // Fills in the two allowed hosts only when a test names none, but sets the proxy each time.
    // The environment is read here, so a test that changes variables must do so before this call.
    Collector Make(Options options = {}) {
        if (options.allowedHosts.empty()) options.allowedHosts = {"www.imdb.com", "imdb.com"};
        options.proxy = ProxyFromEnvironment();
        return Collector(std::move(options));
    }

    fakesite::ScopedEnv env_;
    fakesite::FakeSite site_;
};

TEST_F(CollectorTest, OnlyAllowedHostsAreRequestedByteForByte) {
    site_.SetFallback(Html("<p>any</p>"));
    auto c = Make();
    // The spellings vary by upper case, an explicit port, a trailing dot, another host or scheme,
    // a space, or no text at all. None repeats, so none can fail merely as already visited.
    for (const char* url :
         {"http://WWW.IMDB.COM/title/tt1/", "http://www.imdb.com:80/title/tt1/", "http://www.imdb.com:8080/title/tt1/",
          "http://www.imdb.com:/title/tt1/", "http://imdb.com:0/", "http://www.imdb.com./", "http://example.com/",
          "http://m.imdb.com/", "ftp://www.imdb.com/", "http://www.imdb.com/a b", ""}) {
        EXPECT_FALSE(c.Visit(url).has_value()) << url;
    }
    // A refusal must come before the network, so the site's own log has to be empty, not just the
    // results false.
    EXPECT_TRUE(site_.Requests().empty());
    EXPECT_TRUE(c.Visit("www.imdb.com/no-scheme").has_value());  // http is assumed
    EXPECT_TRUE(c.Visit("//www.imdb.com/scheme-relative").has_value());
    EXPECT_TRUE(c.Visit(kBare + "/bare").has_value());
    EXPECT_TRUE(c.Visit("http://user@www.imdb.com/with-user").has_value());  // the host is what follows '@'
    EXPECT_EQ(site_.RequestedUrls(), (std::vector<std::string>{kWww + "/no-scheme", kWww + "/scheme-relative",
                                                               kBare + "/bare", kWww + "/with-user"}));
}

TEST_F(CollectorTest, RequestHeadersAndHookOrder) {
    site_.Route(kWww + "/a", Html("x"));
    site_.Route(kWww + "/b", Html("x"));
    std::vector<std::string> order;
    auto c = Make();
    // Both hooks receive the same Request by reference; the second appends to what the first set,
    // so X-Trace ends as 12 only if they ran in registration order.
    c.OnRequest([&](Request& r) {
        order.push_back("request1");
        r.SetHeader("X-Trace", "1");
    });
    c.OnRequest([&](Request& r) {
        order.push_back("request2");
        r.SetHeader("X-Trace", *r.Header("X-Trace") + "2");
    });
    c.OnResponse([&](const Response&) { order.push_back("response1"); });
    c.OnResponse([&](const Response&) { order.push_back("response2"); });
    c.OnScraped([&](const Response&) { order.push_back("scraped"); });
    ASSERT_TRUE(c.Visit(kWww + "/a").has_value());
    EXPECT_EQ(order, (std::vector<std::string>{"request1", "request2", "response1", "response2", "scraped"}));

    auto requests = site_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(*requests[0].Header("X-Trace"), "12");
    EXPECT_EQ(*requests[0].Header("Accept"), "*/*");
    EXPECT_EQ(*requests[0].Header("User-Agent"), DefaultUserAgent());
    EXPECT_TRUE(DefaultUserAgent().starts_with("Mozilla/5.0 (compatible; showdial/")) << DefaultUserAgent();
    EXPECT_NE(requests[0].Header("Accept-Encoding")->find("gzip"), std::string::npos);

    // A hook's Accept wins; the operator's user agent replaces the default.
    Options withAgent;
    withAgent.userAgent = "ops-agent/1";
    auto d = Make(withAgent);
    d.OnRequest([](Request& r) { r.SetHeader("Accept", "text/html"); });
    ASSERT_TRUE(d.Visit(kWww + "/b").has_value());
    EXPECT_EQ(*site_.Requests().back().Header("Accept"), "text/html");
    EXPECT_EQ(*site_.Requests().back().Header("User-Agent"), "ops-agent/1");
}

TEST_F(CollectorTest, AUrlIsRequestedOncePerCrawlAcrossClones) {
    site_.Route(kWww + "/once", Html("x"));
    auto c = Make();
    ASSERT_TRUE(c.Visit(kWww + "/once").has_value());
    EXPECT_FALSE(c.Visit(kWww + "/once").has_value());
    auto clone = c.Clone();
    // The clone holds the same Shared, so its visited set already contains the URL; the request
    // count stays at one.
    EXPECT_FALSE(clone.Visit(kWww + "/once").has_value());
    EXPECT_EQ(site_.Requests().size(), 1u);
    // Another crawl starts afresh.
    auto other = Make();
    // Make builds a new Shared with an empty visited set, so the same URL goes out a second time.
    EXPECT_TRUE(other.Visit(kWww + "/once").has_value());
    EXPECT_EQ(site_.Requests().size(), 2u);
}

TEST_F(CollectorTest, CrawlsShareOpenConnectionsButNotCookies) {
    Page first = Html("x");
    first.headers.emplace_back("Set-Cookie", "crawl=one; Path=/");
    site_.Route(kWww + "/c1", first);
    site_.Route(kWww + "/c2", Html("y"));
    {
        // The block destroys the first collector before the second exists, so a reused connection
        // must come from a cache that outlives collectors.
        auto one = Make();
        ASSERT_TRUE(one.Visit(kWww + "/c1").has_value());
    }
    auto two = Make();
    ASSERT_TRUE(two.Visit(kWww + "/c2").has_value());
    // One connection for two requests shows the reuse; the missing Cookie below shows that the
    // store was not carried along with it.
    EXPECT_EQ(site_.Connections(), 1);
    EXPECT_EQ(site_.Requests().back().Header("Cookie"), nullptr);
}

// Runs each status through a fresh collector with a hook of three kinds, so a page must produce
// three calls and a refused status none.
TEST_F(CollectorTest, OnlyStatus200To202MakeAPage) {
    struct Case {
        int status;
        bool page;
        Code code = Code::unavailable;  // of a refused visit: only a missing page is not found
    };
    for (Case c : {Case{200, true}, Case{201, true}, Case{202, true}, Case{203, false}, Case{204, false},
                   Case{304, false}, Case{403, false}, Case{404, false, Code::not_found},
                   Case{410, false, Code::not_found}, Case{500, false}, Case{503, false}}) {
        Page page = Html("<p>body</p>");
        page.status = c.status;
        std::string url = kWww + "/status/" + std::to_string(c.status);
        site_.Route(url, page);
        int hooks = 0;
        auto collector = Make();
        collector.OnResponse([&](const Response&) { ++hooks; });
        collector.OnHTML("p", [&](const html::Element&) { ++hooks; });
        collector.OnScraped([&](const Response&) { ++hooks; });
        auto visited = collector.Visit(url);
        EXPECT_EQ(visited.has_value(), c.page) << c.status;
        if (!visited) {
            EXPECT_EQ(CodeName(visited.error().code), CodeName(c.code)) << c.status;
        }
        EXPECT_EQ(hooks, c.page ? 3 : 0) << c.status;
    }
}

TEST_F(CollectorTest, RedirectsAreFollowedOnlyBetweenAllowedHosts) {
    site_.Route(kWww + "/from", fakesite::Redirect(kBare + "/to", 301));
    site_.Route(kBare + "/to", Html("arrived"));
    auto c = Make();
    std::string url, body;
    c.OnResponse([&](const Response& r) {
        url = r.url;
        body = r.body;
    });
    // The request hooks run once per visit, not per redirect, so the headers of the second request
    // are what the transport carried over.
    c.OnRequest([](Request& r) { r.SetHeader("Authorization", "Bearer t"); });
    ASSERT_TRUE(c.Visit(kWww + "/from").has_value());
    EXPECT_EQ(url, kBare + "/to");
    EXPECT_EQ(body, "arrived");
    auto requests = site_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(*requests[0].Header("Authorization"), "Bearer t");
    EXPECT_EQ(requests[1].Header("Authorization"), nullptr);  // dropped on the host change
    EXPECT_EQ(*requests[1].Header("Accept"), "*/*");          // the other headers are carried

    site_.ClearRequests();
    site_.Route(kWww + "/same", fakesite::Redirect("/same-target", 307));  // relative Location
    site_.Route(kWww + "/same-target", Html("ok"));
    ASSERT_TRUE(c.Visit(kWww + "/same").has_value());
    ASSERT_EQ(site_.Requests().size(), 2u);
    EXPECT_EQ(site_.Requests()[1].url, kWww + "/same-target");
    // Scheme and host are unchanged here, so Authorization has to survive, unlike in the redirect
    // above.
    EXPECT_EQ(*site_.Requests()[1].Header("Authorization"), "Bearer t");

    site_.ClearRequests();
    // The three targets are a foreign host and the allowed one with :80 and with a bare colon; the
    // last two fail because the comparison is by bytes.
    site_.Route(kWww + "/away", fakesite::Redirect("http://evil.example/x"));
    site_.Route(kWww + "/port", fakesite::Redirect("http://www.imdb.com:80/x"));
    site_.Route(kWww + "/colon", fakesite::Redirect("http://www.imdb.com:/x"));
    site_.Route(kWww + "/x", Html("not to be reached"));
    bool hooked = false;
    auto d = Make();
    d.OnResponse([&](const Response&) { hooked = true; });
    EXPECT_FALSE(d.Visit(kWww + "/away").has_value());
    EXPECT_FALSE(d.Visit(kWww + "/port").has_value());
    EXPECT_FALSE(d.Visit(kWww + "/colon").has_value());
    EXPECT_FALSE(hooked);
    EXPECT_EQ(site_.RequestedUrls(), (std::vector<std::string>{kWww + "/away", kWww + "/port", kWww + "/colon"}));
}

TEST_F(CollectorTest, ARedirectChainEndsAfterTenRequests) {
    // hop0 to hop11 each point to the next, a chain longer than the limit of ten requests.
    for (int i = 0; i < 12; ++i) {
        site_.Route(kWww + "/hop" + std::to_string(i), fakesite::Redirect(kWww + "/hop" + std::to_string(i + 1)));
    }
    // Replaces the redirect of hop9: hop0 to hop8 redirect, hop9 is the tenth request and still
    // within maxRequests.
    site_.Route(kWww + "/hop9", Html("landed"));  // nine redirects, then a page
    auto c = Make();
    EXPECT_TRUE(c.Visit(kWww + "/hop0").has_value());
    EXPECT_EQ(site_.Requests().size(), 10u);

    site_.ClearRequests();
    site_.Route(kWww + "/hop9", fakesite::Redirect(kWww + "/hop10"));  // the tenth answer redirects again
    // A new collector, because c has hop0 in its visited set and would refuse it without a
    // request.
    auto d = Make();
    EXPECT_FALSE(d.Visit(kWww + "/hop0").has_value());
    EXPECT_EQ(site_.Requests().size(), 10u);
}

TEST_F(CollectorTest, CloneSharesTheCookieStoreButNotTheHooks) {
    Page first = Html("<p>show</p>");
    first.headers.emplace_back("Set-Cookie", "session-id=abc123; Path=/; Domain=.imdb.com");
    site_.Route(kWww + "/show", first);
    site_.Route(kWww + "/season", Html("<p>season</p>"));
    int parentHooks = 0;
    auto c = Make();
    c.OnRequest([&](Request& r) {
        ++parentHooks;
        r.SetHeader("Accept-Language", "en-US");
    });
    ASSERT_TRUE(c.Visit(kWww + "/show").has_value());
    auto clone = c.Clone();
    ASSERT_TRUE(clone.Visit(kWww + "/season").has_value());
    // Still 1 after two visits: the clone's visit did not run its origin's hook, which is also why
    // Accept-Language is missing from its request.
    EXPECT_EQ(parentHooks, 1);
    auto requests = site_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Cookie"), nullptr);
    ASSERT_NE(requests[1].Header("Cookie"), nullptr);
    // The clone uses the same transport, so the cookie set on the first answer goes out with its
    // request.
    EXPECT_EQ(*requests[1].Header("Cookie"), "session-id=abc123");
    EXPECT_EQ(requests[1].Header("Accept-Language"), nullptr);

    auto other = Make();  // a new crawl has an empty store
    ASSERT_TRUE(other.Visit(kWww + "/season").has_value());
    EXPECT_EQ(site_.Requests().back().Header("Cookie"), nullptr);
}

TEST_F(CollectorTest, AForkSharesTheVisitedSetAndStartsWithTheCookies) {
    Page first = Html("<p>show</p>");
    first.headers.emplace_back("Set-Cookie", "session-id=abc123; Path=/; Domain=.imdb.com");
    site_.Route(kWww + "/show", first);
    site_.Route(kWww + "/season", Html("<p>season</p>"));
    auto c = Make();
    ASSERT_TRUE(c.Visit(kWww + "/show").has_value());
    std::thread other([&] {
        // Forked after the origin's visit, so its new transport is seeded with the cookie that
        // visit received.
        auto fork = c.Fork();
        EXPECT_TRUE(fork.Visit(kWww + "/season").has_value());
        EXPECT_FALSE(fork.Visit(kWww + "/show").has_value());  // visited by its origin
    });
    // Joining first fixes the order: the fork's visit is finished before c asks for the same page.
    other.join();
    EXPECT_FALSE(c.Visit(kWww + "/season").has_value());  // visited by the fork
    auto requests = site_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_NE(requests[1].Header("Cookie"), nullptr);
    EXPECT_EQ(*requests[1].Header("Cookie"), "session-id=abc123");
}

TEST_F(CollectorTest, FailedVisitsReachTheErrorHookWithTheirStatusOrError) {
    Page forbidden = Html("<p>no</p>");
    forbidden.status = 403;
    site_.Route(kWww + "/forbidden", forbidden);
    Page slow = Html("late");
    slow.delay = 2s;
    site_.Route(kWww + "/slow", slow);
    site_.Route(kWww + "/fine", Html("<p>fine</p>"));
    Options options;
    // Well under the 2s delay, so /slow fails by the visit's own timeout; no deadline is set here.
    options.timeout = 200ms;
    auto c = Make(options);
    std::vector<VisitError> errors;
    c.OnError([&](const VisitError& e) { errors.push_back(e); });
    // Each failure carries the code its caller answers it by.
    const struct {
        std::string url;
        Code code;
    } failures[] = {
        {kWww + "/forbidden", Code::unavailable},
        {kWww + "/slow", Code::deadline},
        {"http://example.com/", Code::invalid},
    };
    for (const auto& f : failures) {
        auto visited = c.Visit(f.url);
        ASSERT_FALSE(visited.has_value()) << f.url;
        EXPECT_EQ(CodeName(visited.error().code), CodeName(f.code)) << f.url << ": " << visited.error().message;
    }
    EXPECT_TRUE(c.Visit(kWww + "/fine").has_value());
    auto again = c.Visit(kWww + "/fine");  // already visited: no visit, no hook
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code, Code::conflict);
    // Three failures and one repeat: the repeat returned through Fail directly and so added no
    // entry.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].url, kWww + "/forbidden");
    EXPECT_EQ(errors[0].status, 403);
    EXPECT_EQ(errors[0].error, "GET " + kWww + "/forbidden: status 403");
    EXPECT_EQ(errors[1].status, 0);
    // Leaves out the first letter so that Timed out and timed out both match.
    EXPECT_NE(errors[1].error.find("imed out"), std::string::npos) << errors[1].error;  // curl's own words
    EXPECT_EQ(errors[2].status, 0);
    EXPECT_EQ(errors[2].error, "host not allowed: example.com");
}

TEST_F(CollectorTest, NoVisitRunsPastTheDeadline) {
    Page slow = Html("late");
    slow.delay = 2s;
    site_.Route(kWww + "/slow", slow);
    site_.Route(kWww + "/later", Html("x"));
    Options options;
    // The default timeout of 10s is far longer, so the deadline sets the limit: Visit gives the
    // transport at most 301 ms.
    options.deadline = std::chrono::steady_clock::now() + 300ms;
    auto c = Make(options);
    std::vector<bool> byDeadline;
    c.OnError([&](const VisitError& e) { byDeadline.push_back(e.deadline); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.Visit(kWww + "/slow").has_value());
    // Below the 2s the page takes, with room for a slow machine; waiting for the answer would
    // break it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    // The first visit was allowed to run just past the deadline, so nothing is left now and Visit
    // refuses before sending; the site still counts one request.
    auto late = c.Visit(kWww + "/later");
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message, "GET " + kWww + "/later: time limit reached");
    EXPECT_TRUE(IsDeadline(late.error()));
    EXPECT_EQ(site_.Requests().size(), 1u);
    // The first flag comes from the shortened timeout, the second from the check that found no
    // time left.
    EXPECT_EQ(byDeadline, (std::vector<bool>{true, true}));
}

TEST_F(CollectorTest, TheBodyIsCutAtTheLimit) {
    const std::size_t limit = 10'485'760;
    site_.Route(kWww + "/big", Html(std::string(limit + 4096, 'a')));
    site_.Route(kWww + "/exact", Html(std::string(limit, 'b')));
    // Repeated letters compress to far less than the limit, so only a count of decoded bytes can
    // cut this body.
    Page zipped = Html(std::string(limit + 10, 'c'));
    zipped.gzip = true;
    site_.Route(kWww + "/zipped", zipped);
    auto c = Make();
    std::size_t size = 0;
    bool truncated = false;
    // A cut body is still a page: the visit succeeds and the hook learns of the cut through
    // truncated.
    c.OnResponse([&](const Response& r) {
        size = r.body.size();
        truncated = r.truncated;
    });
    ASSERT_TRUE(c.Visit(kWww + "/big").has_value());
    EXPECT_EQ(size, limit);
    EXPECT_TRUE(truncated);
    // Exactly the limit must not count as cut; this guards against an off-by-one in the
    // comparison.
    ASSERT_TRUE(c.Visit(kWww + "/exact").has_value());
    EXPECT_EQ(size, limit);
    EXPECT_FALSE(truncated);
    ASSERT_TRUE(c.Visit(kWww + "/zipped").has_value());  // the limit counts decoded bytes
    EXPECT_EQ(size, limit);
    EXPECT_TRUE(truncated);
}

TEST_F(CollectorTest, ABodyInAnotherCharsetArrivesAsUtf8) {
    struct Case {
        std::string contentType;
        std::string body;
        std::optional<std::string> want;  // nullopt: the visit fails
    };
    // Raw bytes go in and UTF-8 is expected out. In windows-1252 0xE9 is U+00E9, 0x80 is U+20AC,
    // and 0x93 and 0x94 are the curly quotes. The koi8-r row gives three Cyrillic letters. 0x82
    // begins a two-byte shift_jis character, so alone it is incomplete and yields an empty body.
    const std::vector<Case> cases = {
        {"text/html; charset=windows-1252", "caf\xe9 \x80 \x93x\x94", "caf\u00e9 \u20ac \u201cx\u201d"},
        {"text/html; charset=\"Windows-1252\"", "\x81\x8d\x8f\x90\x9d", "\u0081\u008d\u008f\u0090\u009d"},
        {"text/html; charset=ISO-8859-1", "\xe9\x80", "\u00e9\u20ac"},  // the web reads latin1 as 1252
        {"text/html; charset=koi8-r", "\xf0\xd2\xc9", "\u041f\u0440\u0438"},
        {"text/html; charset=UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"text/html", "caf\xe9", "caf\xe9"},  // no charset named: no conversion, no sniffing
        {"text/html; charset=no-such-charset", "abc", std::nullopt},
        {"text/html; charset=shift_jis", "\x82", std::string()},  // cut character at the end dropped
    };
    int n = 0;
    for (const auto& c : cases) {
        Page page = Html(c.body);
        page.contentType = c.contentType;
        std::string url = kWww + "/charset/" + std::to_string(n++);
        site_.Route(url, page);
        auto collector = Make();
        // Stays nullopt if the hook never runs, so one comparison covers both the converted text
        // and the failed visit.
        std::optional<std::string> got;
        collector.OnResponse([&](const Response& r) { got = r.body; });
        auto status = collector.Visit(url);
        EXPECT_EQ(status.has_value(), c.want.has_value()) << c.contentType;
        EXPECT_EQ(got, c.want) << c.contentType;
    }
}

TEST_F(CollectorTest, HtmlHooksSeeMatchingElementsOfHtmlPagesOnly) {
    // The second item holds a comment and an entity: Text has to leave out the first and decode
    // the second, giving b&.
    site_.Route(kWww + "/html", Html("<ul><li>a</li><li>b<!-- c -->&amp;</li></ul><p>p</p>"));
    Page plain = Html("<li>not html</li>");
    plain.contentType = "text/plain";
    site_.Route(kWww + "/plain", plain);
    std::vector<std::string> seen;
    bool scraped = false;
    auto c = Make();
    c.OnHTML("li", [&](const html::Element& e) { seen.push_back("li:" + e.Text()); });
    c.OnHTML("p", [&](const html::Element& e) { seen.push_back("p:" + e.Text()); });
    // Registering a malformed or empty selector raises nothing; its hook is simply never called.
    c.OnHTML("li[", [&](const html::Element&) { seen.push_back("malformed"); });
    c.OnHTML("", [&](const html::Element&) { seen.push_back("empty"); });
    c.OnScraped([&](const Response&) { scraped = true; });
    ASSERT_TRUE(c.Visit(kWww + "/html").has_value());
    // All li matches come before p because selectors are applied in registration order, and
    // document order holds only within one selector.
    EXPECT_EQ(seen, (std::vector<std::string>{"li:a", "li:b&", "p:p"}));
    EXPECT_TRUE(scraped);
    seen.clear();
    scraped = false;
    // text/plain carries no html in its type, so the page is not parsed, though the scraped hook
    // still runs.
    ASSERT_TRUE(c.Visit(kWww + "/plain").has_value());
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(scraped);
}

TEST_F(CollectorTest, TheTimeLimitEndsASlowVisit) {
    Page slow = Html("late");
    slow.delay = 3s;
    site_.Route(kWww + "/slow", slow);
    Options options;
    // A fifteenth of the page's 3s delay, so the limit has to end the visit.
    options.timeout = 200ms;
    auto c = Make(options);
    bool hooked = false;
    c.OnResponse([&](const Response&) { hooked = true; });
    auto status = c.Visit(kWww + "/slow");
    EXPECT_FALSE(status.has_value());
    EXPECT_FALSE(hooked);
    EXPECT_EQ(Options{}.timeout, 10s);
}

TEST_F(CollectorTest, BotChallengesAreLoggedWithTheirUrl) {
    Page challenge;
    challenge.status = 202;
    challenge.headers.emplace_back("x-amzn-waf-action", "challenge");
    site_.Route(kWww + "/challenge", challenge);
    site_.Route(kWww + "/empty", Html(""));
    site_.Route(kWww + "/fine", Html("<p>fine</p>"));
    auto c = Make();
    // The log goes to stderr, so the visits run with it captured; GetCapturedStderr also ends the
    // capture.
    testing::internal::CaptureStderr();
    // A suspected challenge is only logged, so the visit still succeeds.
    EXPECT_TRUE(c.Visit(kWww + "/challenge").has_value());
    EXPECT_TRUE(c.Visit(kWww + "/empty").has_value());
    EXPECT_TRUE(c.Visit(kWww + "/fine").has_value());
    std::string log = testing::internal::GetCapturedStderr();
    // The match runs to the line end, so extra or reordered fields would fail it.
    EXPECT_NE(log.find(" WARN page looks like a bot challenge url=" + kWww + "/challenge status=202\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" WARN page looks like a bot challenge url=" + kWww + "/empty status=200\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("/fine"), std::string::npos) << log;
}

TEST_F(CollectorTest, APageTooComplexToParseFailsTheVisitWithNoHook) {
    // The p.x comes before the nesting, so hooking a partly built document would show up in texts.
    std::string nested = "<table><tr><td><p class=x>first</p>";
    // The divs are left open, so each would lie inside the one before, 150,000 levels deep.
    for (int i = 0; i < 150'000; ++i) nested += "<div>";
    site_.Route(kWww + "/nested", Html(nested));
    site_.Route(kWww + "/plain", Html("<p class=x>one</p><p class=x>two</p>"));
    auto c = Make();
    std::vector<std::string> texts, scraped;
    std::vector<VisitError> errors;
    c.OnHTML("p.x", [&](const html::Element& e) { texts.push_back(e.Text()); });
    c.OnScraped([&](const Response& r) { scraped.push_back(r.url); });
    c.OnError([&](const VisitError& e) { errors.push_back(e); });
    auto visited = c.Visit(kWww + "/nested");
    ASSERT_FALSE(visited.has_value());
    EXPECT_TRUE(IsUnavailable(visited.error())) << CodeName(visited.error().code);
    EXPECT_EQ(visited.error().message, "GET " + kWww + "/nested: page too complex");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].status, 0);
    // No deadline is set, so the parser's refusal must not be taken for one.
    EXPECT_FALSE(errors[0].deadline);
    EXPECT_EQ(errors[0].error, "GET " + kWww + "/nested: page too complex");
    EXPECT_TRUE(texts.empty());
    // The visit ends before the scraped hooks, so a page that failed to parse is never reported as
    // done.
    EXPECT_TRUE(scraped.empty());
    // A page within the limits runs its hooks as before.
    EXPECT_TRUE(c.Visit(kWww + "/plain").has_value());
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(scraped, (std::vector<std::string>{kWww + "/plain"}));
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(CollectorTest, ProxyVariablesAreReadInBothLetterCases) {
    site_.Route(kWww + "/proxied", Html("x"));
    env_.Unset("HTTP_PROXY");
    env_.Set("http_proxy", site_.ProxyUrl());
    auto lower = Make();
    EXPECT_TRUE(lower.Visit(kWww + "/proxied").has_value());
    EXPECT_EQ(site_.Requests().size(), 1u);
}

TEST_F(CollectorTest, ProxySettingsPreferUpperCase) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> vars;
        ProxySettings want;
    };
    // The rows give the expected settings in the order http, https, noProxy. Each setting is
    // chosen on its own: in the last row NO_PROXY wins over no_proxy while https still comes from
    // the lower-case name.
    const std::vector<Case> cases = {
        {{}, {"", "", ""}},
        {{{"HTTP_PROXY", "http://a:1"}, {"http_proxy", "http://b:2"}}, {"http://a:1", "", ""}},
        {{{"http_proxy", "http://b:2"}}, {"http://b:2", "", ""}},
        {{{"HTTPS_PROXY", "http://c:3"}, {"no_proxy", "localhost"}}, {"", "http://c:3", "localhost"}},
        {{{"https_proxy", "http://d:4"}, {"NO_PROXY", "x.org"}, {"no_proxy", "y.org"}}, {"", "http://d:4", "x.org"}},
    };
    for (const auto& c : cases) {
        fakesite::ScopedEnv local;
        // All six names are cleared, or HTTP_PROXY from SetUp would fill in the http field of rows
        // that expect it empty.
        for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
            local.Unset(name);
        }
        for (const auto& [name, value] : c.vars) local.Set(name, value);
        ProxySettings got = ProxyFromEnvironment();
        EXPECT_EQ(got.http, c.want.http);
        EXPECT_EQ(got.https, c.want.https);
        EXPECT_EQ(got.noProxy, c.want.noProxy);
    }
}

}  // namespace
}  // namespace platform::crawl
