// Every HTML answer the running server gives carries the security headers (no sniffing, a
// content security policy that forbids framing, a referrer policy), and no page it renders holds
// an inline script, an inline style block or a style attribute: the policy allows only this
// site's own files, so anything inline would be blocked in the browser or, worse, allowed by hash.
#include <gtest/gtest.h>

#include "platform/html/document.hpp"
#include "tests/http/chain_answers.hpp"
#include "tests/support/gunzip/gunzip.hpp"
#include "tests/support/fakesite/pages.hpp"

namespace httptest {
namespace {

struct Target {
    std::string name, method, path;
    int status;
};

// The pages: the front page, a show from the site and one from the files, the search (with
// results, none, and a query too short), and failure pages of the handler and of the server.
std::vector<Target> Targets() {
    auto& stack = ImportedChainStack();
    fakesite::ServeShow(stack.site(), fakesite::MakeShow("tt8400001", "Headers <b>Checked</b>", 3, 4));
    return {
        {"front page", "GET", "/", 200},
        {"show from the pages", "GET", "/tvshow?ttid=tt8400001", 200},
        {"show stored", "GET", "/tvshow?ttid=tt8400001", 200},
        {"show from the datasets", "GET", std::string("/tvshow?ttid=") + kImportedShow, 200},
        {"search with results", "GET", "/search?q=imported+show", 200},
        {"search without results", "GET", "/search?q=zzzz+qqqq", 200},
        {"search too short", "GET", "/search?q=a", 200},
        {"search hostile", "GET", "/search?q=%3Cscript%3Ealert(1)%3C%2Fscript%3E%20style%3D", 200},
        {"no id", "GET", "/tvshow", 400},
        {"unknown show", "GET", "/tvshow?ttid=tt8400002", 404},
        {"unknown path", "GET", "/nope/%3Cstyle%3E", 404},
        {"wrong method", "DELETE", "/search", 405},
    };
}

void ExpectSecurityHeaders(const HttpResponse& r) {
    EXPECT_EQ(r.Count("X-Content-Type-Options"), 1u);
    EXPECT_EQ(r.Header("X-Content-Type-Options").value_or(""), "nosniff");
    EXPECT_EQ(r.Count("Content-Security-Policy"), 1u);
    const std::string policy = r.Header("Content-Security-Policy").value_or("");
    for (const char* part : {"frame-ancestors 'none'", "script-src 'self'", "style-src 'self'", "default-src 'none'"}) {
        EXPECT_NE(policy.find(part), std::string::npos) << part << " in " << policy;
    }
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("'sha256-"), std::string::npos) << "an inline block was allowed by hash: " << policy;
    EXPECT_EQ(r.Count("Referrer-Policy"), 1u);
    EXPECT_FALSE(r.Header("Referrer-Policy").value_or("").empty());
}

void ExpectNothingInline(const std::string& html) {
    auto doc = platform::html::Document::Parse(html);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->Select("head > title").size(), 1u) << "not a page: " << html.substr(0, 200);
    for (const auto& script : doc->Select("script")) {
        EXPECT_FALSE(script.Attr("src").value_or("").empty()) << "an inline <script>: " << script.Text();
        EXPECT_EQ(script.Text(), "") << "a <script> with a body";
    }
    for (const auto& style : doc->Select("style")) ADD_FAILURE() << "a <style> block: " << style.Text();
    for (const auto& e : doc->Select("*")) {
        if (auto style = e.Attr("style")) ADD_FAILURE() << "<" << e.TagName() << " style=\"" << *style << "\">";
        // Event handler attributes are inline script too.
        for (const char* handler : {"onload", "onclick", "onerror", "onmouseover", "onfocus", "oninput"}) {
            if (e.Attr(handler)) ADD_FAILURE() << "<" << e.TagName() << " " << handler << ">";
        }
    }
}

TEST(HtmlAnswers, EveryPageCarriesTheSecurityHeadersAndHoldsNothingInline) {
    std::size_t inflated = 0;
    for (const Target& t : Targets()) {
        SCOPED_TRACE(t.name + ": " + t.method + " " + t.path);
        const HttpResponse r = Request(t.method, t.path, kBrowserAccept);
        EXPECT_EQ(r.status, t.status);
        ASSERT_EQ(r.Header("Content-Type").value_or(""), "text/html; charset=utf-8");
        ExpectSecurityHeaders(r);
        ExpectNothingInline(r.body);

        // The same page compressed, as browsers ask for it.
        const HttpResponse gz = Request(t.method, t.path, std::string(kBrowserAccept) + "Accept-Encoding: gzip\r\n");
        EXPECT_EQ(gz.status, t.status);
        ExpectSecurityHeaders(gz);
        if (gz.Header("Content-Encoding").value_or("") == "gzip") {
            ++inflated;
            ExpectNothingInline(showdial::testing::Gunzip(gz.body));
        } else {
            ExpectNothingInline(gz.body);
        }
    }
    // The front page and the show pages are sent compressed: their policy is not taken from a body
    // that cannot be read, so it must hold there too.
    EXPECT_GE(inflated, 4u);
}

}  // namespace
}  // namespace httptest
