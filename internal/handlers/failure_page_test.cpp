// Failure answers over the repository's views: a browser gets the page in the layout with the
// status and the reason; every other client the bare answer it got before, unchanged.
#include "internal/handlers/failure_page.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/handlers/static_set.hpp"
#include "platform/html/document.hpp"
#include "platform/http/detail/router.hpp"
#include "platform/view/engine.hpp"

namespace showdial::handlers {
namespace {

using platform::http::Context;
using platform::http::Request;

// What Chromium sends for a page.
constexpr const char* kBrowserAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8";

// The engine is built on first use and then shared by the tests, so they run against the real
// templates under SD_SOURCE_DIR. It is handed out as const, so one test cannot swap the views of
// another.
const platform::view::Engine& Views() {
    static platform::view::Engine engine(std::filesystem::path(SD_SOURCE_DIR) / "views", ".html", false,
                                         platform::view::ChangeCheck::Watch, handlers::PageFuncs(nullptr, nullptr));
    return engine;
}

// A null accept leaves the header out altogether, which is a different request from one with an
// empty Accept.
Request Get(std::string target, const char* accept) {
    Request r{"GET", std::move(target), {}, {}};
    if (accept != nullptr) r.headers.emplace_back("Accept", accept);
    return r;
}

// The answer handlers gave before failure pages existed.
platform::http::Response Bare(int status) {
    // The expected answer comes from SendStatus itself instead of being spelled out, so the
    // comparison covers status, headers and body without repeating the platform's texts.
    Context c(Get("/", nullptr));
    EXPECT_TRUE(c.SendStatus(status));
    return c.response();
}

// One failing request with the page it should give. The strings are searched for as parts, so
// wording around them can change without touching the table.
struct Case {
    FailureReason reason;
    int status;
    std::string target;
    std::string heading;  // part of the page's h1
    std::string text;     // part of the message or hint
    // Whether the page must link back to target.
    bool retry;
};

const Case kCases[] = {
    {FailureReason::MissingId, 400, "/tvshow", "Which show?", "/tvshow?ttid=tt0903747", false},
    {FailureReason::MalformedId, 400, "/tvshow?ttid=abc", "“abc” is not an IMDb title id", "for example tt0903747",
     false},
    {FailureReason::ShowNotFound, 404, "/tvshow?ttid=tt0000404", "Show not found on IMDb", "“tt0000404”", false},
    {FailureReason::RemoteFailed, 502, "/tvshow?ttid=tt0000502", "IMDb can't be reached right now",
     "import IMDb's datasets", true},
    {FailureReason::StorageUnavailable, 503, "/tvshow?ttid=tt0000503", "The database is unavailable",
     "Try again shortly", true},
    {FailureReason::Internal, 500, "/tvshow?ttid=tt0000500", "Something went wrong", "server's log", true},
    {FailureReason::UnknownPath, 404, "/nope", "Page not found", "“/nope”", false},
};

TEST(SendFailure, ABrowserGetsThePageInTheLayoutWithItsStatusAndReason) {
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.target);
        Context c(Get(k.target, kBrowserAccept));
        ASSERT_TRUE(SendFailure(c, &Views(), k.status, k.reason));
        EXPECT_EQ(c.response().status, k.status);
        // Exactly one header, the content type, may be set; the assertion also guards the index on
        // the next line.
        ASSERT_EQ(c.response().headers.size(), 1u);
        EXPECT_EQ(c.response().headers[0].second, "text/html; charset=utf-8");
        auto doc = platform::html::Document::Parse(c.response().body);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->Select("header.sd-header a.sd-brand[href=\"/\"]").size(), 1u);  // the layout
        EXPECT_EQ(doc->Select("a.sd-skip").size(), 1u);
        const auto failure = doc->Select("#failure");
        // Must stop the test on a mismatch, because failure[0] is read right after.
        ASSERT_EQ(failure.size(), 1u);
        EXPECT_EQ(failure[0].Attr("data-status").value_or(""), std::to_string(k.status));
        EXPECT_NE(doc->Select("#failure h1")[0].Text().find(k.heading), std::string::npos);
        EXPECT_NE(failure[0].Text().find(k.text), std::string::npos) << failure[0].Text();
        EXPECT_NE(doc->Select("head > title")[0].Text().find("Showdial"), std::string::npos);
        // Every page leads home; those where a later try can help lead back to the same address.
        EXPECT_EQ(doc->Select("#failure a[href=\"/\"]").size(), 1u);
        // Counting links by exact address proves both directions: /tvshow?ttid=tt0000502 must be
        // linked once, while /tvshow?ttid=tt0000404 must not be linked at all.
        EXPECT_EQ(doc->Select("#failure a[href=\"" + k.target + "\"]").size(), k.retry ? 1u : 0u);
    }
}

TEST(SendFailure, EveryOtherClientGetsTheBareAnswerUnchanged) {
    // No header, wildcards, other types and an HTML type refused with q=0: none of them names HTML
    // as wanted, so no page may appear.
    const char* accepts[] = {nullptr, "*/*", "application/json", "text/plain", "text/html;q=0", "text/*"};
    for (const Case& k : kCases) {
        for (const char* accept : accepts) {
            SCOPED_TRACE(k.target + " Accept: " + (accept ? accept : "(none)"));
            Context c(Get(k.target, accept));
            ASSERT_TRUE(SendFailure(c, &Views(), k.status, k.reason));
            EXPECT_EQ(c.response().status, Bare(k.status).status);
            // Comparing the headers as well catches a content type left behind by the page path.
            EXPECT_EQ(c.response().headers, Bare(k.status).headers);
            EXPECT_EQ(c.response().body, Bare(k.status).body);
        }
    }
    // Bare is the yardstick above, so two of its bodies are pinned literally here.
    EXPECT_EQ(Bare(400).body, "Bad Request");
    EXPECT_EQ(Bare(502).body, "Bad Gateway");
}

TEST(SendFailure, ClientTextIsEscapedAndCutAndALinkBackStaysOnTheSite) {
    const std::string hostile = "<script>alert(1)</script>" + std::string(300, 'x');
    // The 300 trailing letters take the id well past kQuoteLimit, so the same request exercises
    // both the escaping and the cut.
    Context c(Get("/tvshow?ttid=%3Cscript%3Ealert(1)%3C/script%3E" + std::string(300, 'x'), kBrowserAccept));
    ASSERT_TRUE(SendFailure(c, &Views(), 400, FailureReason::MalformedId));
    // Searches the raw body, before parsing turns entities back into characters. Including "alert"
    // keeps script tags of the layout from matching.
    EXPECT_EQ(c.response().body.find("<script>alert"), std::string::npos);
    auto doc = platform::html::Document::Parse(c.response().body);
    ASSERT_TRUE(doc);
    const std::string heading = doc->Select("#failure h1")[0].Text();
    EXPECT_EQ(heading.rfind("“<script>alert(1)</script>xx", 0), 0u) << heading;
    EXPECT_LT(heading.size(), 140u);

    // RemoteFailed is used because its text asks for a retry link. Retry has to turn this target
    // into "/", so each link inside the failure block must lead to the front page.
    Context other(Get("//evil.example/x", kBrowserAccept));
    ASSERT_TRUE(SendFailure(other, &Views(), 502, FailureReason::RemoteFailed));
    auto page = platform::html::Document::Parse(other.response().body);
    ASSERT_TRUE(page);
    for (const auto& a : page->Select("#failure a")) EXPECT_EQ(a.Attr("href").value_or(""), "/");
}

TEST(SendFailure, APageThatCannotBeRenderedFallsBackToTheBareAnswer) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "showdial-failure-views";
    // Clears what an interrupted earlier run may have left, since the directory name is fixed.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "layouts");
    // The directory gets a layout but no "error" view, so rendering the failure page fails and
    // SendFailure has to use SendStatus.
    std::ofstream(dir / "layouts" / "main.html") << "{{embed}}";
    platform::view::Engine empty(dir, ".html", false);
    Context c(Get("/tvshow?ttid=tt1", kBrowserAccept));
    ASSERT_TRUE(SendFailure(c, &empty, 404, FailureReason::ShowNotFound));
    EXPECT_EQ(c.response().status, 404);
    EXPECT_EQ(c.response().body, "Not Found");
    // DrawFailure sets the content type only after a successful render, so none may remain on the
    // bare answer.
    EXPECT_TRUE(c.response().headers.empty());
    std::filesystem::remove_all(dir);
}

// The server's own answers: the router writes them, then the hook may replace them.
TEST(FrameworkFailurePage, ReplacesTheRoutersAnswersForABrowserOnly) {
    platform::http::detail::Router router;
    // Only GET on "/" is registered: other paths give 404, and POST on "/" gives 405.
    router.Get("/", [](Context& c) { return c.Send("home"); });
    // One request with the router's own answer and the heading that should replace it for a
    // browser.
    struct Frame {
        std::string method, target;
        int status;
        std::string bare;
        std::string heading;
    };
    const Frame frames[] = {
        {"GET", "/nope", 404, "Cannot GET /nope", "Page not found"},
        {"DELETE", "/a<b>", 404, "Cannot DELETE /a&lt;b&gt;", "Page not found"},
        {"POST", "/", 405, "Method Not Allowed", "This page can't be sent that way"},
    };
    for (const Frame& f : frames) {
        for (const char* accept : {kBrowserAccept, "*/*"}) {
            SCOPED_TRACE(f.method + " " + f.target + " " + accept);
            Request r{f.method, f.target, {{"Accept", accept}}, {}};
            Context c(std::move(r));
            ASSERT_EQ(platform::http::detail::Route(router, c), nullptr);
            ASSERT_EQ(c.response().status, f.status);
            ASSERT_EQ(c.response().body, f.bare);
            // A copy, not a reference: the hook may overwrite the response, and the comparison
            // below needs the state before it.
            const auto before = c.response();
            const bool replaced = FrameworkFailurePage(c, &Views(), f.status);
            // The view compares characters; == on two char pointers would compare addresses.
            if (std::string_view(accept) == "*/*") {
                EXPECT_FALSE(replaced);
                EXPECT_EQ(c.response().status, before.status);
                EXPECT_EQ(c.response().headers, before.headers);
                EXPECT_EQ(c.response().body, before.body);
                continue;
            }
            ASSERT_TRUE(replaced);
            EXPECT_EQ(c.response().status, f.status);
            auto doc = platform::html::Document::Parse(c.response().body);
            ASSERT_TRUE(doc);
            ASSERT_EQ(doc->Select("#failure h1").size(), 1u);
            EXPECT_EQ(doc->Select("#failure h1")[0].Text(), f.heading);
            EXPECT_EQ(doc->Select("header.sd-header").size(), 1u);
            // The router's Allow header has to survive the replacement, so the hook may add
            // headers but not clear them.
            if (f.status == 405) {
                ASSERT_FALSE(c.response().headers.empty());
                bool allow = false;
                for (const auto& [k, v] : c.response().headers) allow = allow || (k == "Allow" && v == "GET, HEAD");
                EXPECT_TRUE(allow);
            }
        }
    }
    // A status the hook has no page for is left alone.
    Context c(Get("/", kBrowserAccept));
    c.Status(400);
    // The client does accept HTML here, so the false result comes from the status alone.
    EXPECT_FALSE(FrameworkFailurePage(c, &Views(), 400));
}

TEST(WantsHTML, NamesHtmlOrXhtmlWithAQualityAboveZero) {
    // Besides plain names, the rows cover letter case, blanks around the type, parameters other
    // than q, and a longer name: "text/htmlx" must fail, so a prefix match is not enough. In the
    // row with two refused types, both have to be read before the answer is false.
    const std::pair<const char*, bool> cases[] = {
        {"text/html", true},
        {"TEXT/HTML; q=0.9", true},
        {"application/xhtml+xml", true},
        {"application/json, text/html;q=0.1", true},
        {kBrowserAccept, true},
        {" text/html ;level=1", true},
        {"", false},
        {"*/*", false},
        {"text/*", false},
        {"text/htmlx", false},
        {"text/html;q=0", false},
        {"text/html;q=0.000, application/xhtml+xml;q=0", false},
        {"application/json", false},
    };
    for (const auto& [accept, want] : cases) EXPECT_EQ(WantsHTML(accept), want) << accept;
}

}  // namespace
}  // namespace showdial::handlers
