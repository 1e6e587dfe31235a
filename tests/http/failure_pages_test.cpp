// Every failure answer of the running server, in both forms: a browser (its Accept names
// text/html) gets the status with a page in the layout that says what happened and a way on;
// any other client gets the bare answer it always got, byte for byte. The cases cover the
// handler's own failures (no id, a show no source knows, remotes that refuse) and the server's
// (no route, a method the path does not take), which reach the page through its failure hook.
#include <gtest/gtest.h>

#include "platform/html/document.hpp"
#include "tests/http/chain_answers.hpp"
#include "tests/support/fakesite/pages.hpp"

namespace httptest {
namespace {

fakesite::Page Forbidden() {
    fakesite::Page page = fakesite::HtmlPage("<html><body>Request blocked.</body></html>");
    page.status = 403;
    return page;
}

struct Case {
    std::string name;
    std::string method, target;
    int status;
    std::string heading;  // #failure h1 of the page
    std::string says;     // a part of the page's message or hint
    std::string bare;     // the body of the bare answer
    bool retry;           // the page offers the same address again
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"missing ttid", "GET", "/tvshow", 400, "Which show?", "/tvshow?ttid=tt0903747", "Bad Request", false},
        {"empty ttid", "GET", "/tvshow?ttid=", 400, "Which show?", "IMDb title id", "Bad Request", false},
        {"unknown show", "GET", "/tvshow?ttid=tt8300001", 404, "Show not found on IMDb", "\u201ctt8300001\u201d",
         "Not Found", false},
        {"blocked remote", "GET", "/tvshow?ttid=tt8300002", 502, "IMDb can't be reached right now", "Try again",
         "Bad Gateway", true},
        {"unknown path", "GET", "/nope", 404, "Page not found", "\u201c/nope\u201d", "Cannot GET /nope", false},
        {"wrong method", "POST", "/", 405, "This page can't be sent that way", "does not take POST",
         "Method Not Allowed", false},
    };
    return cases;
}

// Remotes routes the remotes for the cases: tt8300001 is unknown everywhere (the pages answer
// 404, the API a null title, the files lack it); tt8300002's pages and the API answer 403.
struct Remotes {
    Remotes() {
        auto& stack = ImportedChainStack();
        stack.site().Route(fakesite::ShowUrl("tt8300002"), Forbidden());
        stack.api().AnswerAll(std::nullopt);
    }
    HttpResponse Send(const Case& c, const std::string& headers) {
        const bool blocked = c.target.find("tt8300002") != std::string::npos;
        if (blocked) ImportedChainStack().api().AnswerAll(Forbidden());
        HttpResponse r = Request(c.method, c.target, headers);
        if (blocked) ImportedChainStack().api().AnswerAll(std::nullopt);
        return r;
    }
};

TEST(FailurePages, ABrowserGetsEachFailureAsAPageInTheLayoutWithItsReason) {
    Remotes remotes;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const HttpResponse r = remotes.Send(c, kBrowserAccept);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.Header("Content-Type").value_or(""), "text/html; charset=utf-8");
        auto doc = platform::html::Document::Parse(r.body);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->Select("header.sd-header").size(), 1u);
        EXPECT_EQ(doc->Select("footer.sd-footer").size(), 1u);
        const auto failure = doc->Select("main #failure[data-status=\"" + std::to_string(c.status) + "\"]");
        ASSERT_EQ(failure.size(), 1u) << r.body;
        const auto h1 = failure[0].Select("h1");
        ASSERT_EQ(h1.size(), 1u);
        EXPECT_EQ(h1[0].Text(), c.heading);
        EXPECT_NE(failure[0].Text().find(c.says), std::string::npos) << failure[0].Text();
        EXPECT_EQ(failure[0].Select("a[href=\"/\"]").size(), 1u) << "a link to the front page";
        if (c.target != "/") {
            EXPECT_EQ(failure[0].Select("a[href=\"" + c.target + "\"]").size(), c.retry ? 1u : 0u) << "try again";
        }
        EXPECT_EQ(r.body.find(c.bare), std::string::npos) << "the bare text on the page";
        if (c.status == 405) {
            EXPECT_EQ(r.Header("Allow").value_or(""), "GET, HEAD");
        }
    }
    // The unknown show was asked of every source, and every one said it is no show.
    auto& stack = ImportedChainStack();
    for (const char* source : {"pages", "graphql", "datasets"}) {
        EXPECT_EQ(
            stack.LogLines({"WARN source failed ttid=tt8300001", std::string("source=") + source, "reason=not_found"})
                .size(),
            1u)
            << source;
    }
    EXPECT_EQ(stack.LogLines({"WARN source failed ttid=tt8300002", "source=datasets", "reason=not_found"}).size(), 1u);
    for (const char* source : {"pages", "graphql"}) {
        EXPECT_EQ(
            stack.LogLines({"WARN source failed ttid=tt8300002", std::string("source=") + source, "reason=blocked"})
                .size(),
            1u)
            << source;
    }
}

TEST(FailurePages, AnyOtherClientGetsTheBareAnswersByteForByte) {
    Remotes remotes;
    for (const std::string& headers :
         {std::string(kAnyAccept), std::string(""), std::string("Accept: text/plain\r\n")}) {
        for (const Case& c : Cases()) {
            SCOPED_TRACE(c.name + " with \"" + headers + "\"");
            const HttpResponse r = remotes.Send(c, headers);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.body, c.bare);
            EXPECT_EQ(r.Header("Content-Type").value_or(""), "text/plain; charset=utf-8");
            EXPECT_EQ(r.Header("Content-Length").value_or(""), std::to_string(c.bare.size()));
            EXPECT_FALSE(r.Header("Content-Security-Policy").has_value());
            if (c.status == 405) {
                EXPECT_EQ(r.Header("Allow").value_or(""), "GET, HEAD");
            }
        }
    }
}

}  // namespace
}  // namespace httptest
