// The built server's failure answers and static files: a browser asking for a show without an id
// gets the failure page in the layout; the same request from any other client, and the server's
// own answers, stay the bare texts they were. The page's stylesheets and script are served by the
// server itself and revalidate with their ETag.
#include <gtest/gtest.h>

#include "platform/html/document.hpp"
#include "tests/show/show_page.hpp"

namespace showtest {
namespace {

constexpr const char* kBrowserAccept =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n";

HttpResponse Fetch(const std::string& method, const std::string& target, const std::string& headers) {
    ShowStack();
    auto r = showdial::testing::Fetch(method, target, headers);
    if (!r) {
        ADD_FAILURE() << target << ": " << r.error().message;
        return {};
    }
    return *r;
}

TEST(FailurePages, ABrowserGetsThePageAndOtherClientsTheBareAnswer) {
    const auto page = Fetch("GET", "/tvshow", kBrowserAccept);
    EXPECT_EQ(page.status, 400);
    EXPECT_EQ(page.Header("Content-Type").value_or(""), "text/html; charset=utf-8");
    auto doc = platform::html::Document::Parse(page.body);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Select("header.sd-header").size(), 1u);
    ASSERT_EQ(doc->Select("#failure[data-status=\"400\"] h1").size(), 1u);
    EXPECT_EQ(doc->Select("#failure h1")[0].Text(), "Which show?");
    EXPECT_EQ(doc->Select("#failure a[href=\"/\"]").size(), 1u);

    for (const std::string headers : {"", "Accept: */*\r\n", "Accept: application/json\r\n"}) {
        const auto bare = Fetch("GET", "/tvshow?ttid=", headers);
        EXPECT_EQ(bare.status, 400) << headers;
        EXPECT_EQ(bare.body, "Bad Request") << headers;
        EXPECT_EQ(bare.Header("Content-Type").value_or(""), "text/plain; charset=utf-8") << headers;
        const auto none = Fetch("GET", "/nope", headers);
        EXPECT_EQ(none.status, 404);
        EXPECT_EQ(none.body, "Cannot GET /nope");
        const auto method = Fetch("POST", "/", headers);
        EXPECT_EQ(method.status, 405);
        EXPECT_EQ(method.body, "Method Not Allowed");
    }
}

TEST(StaticFiles, ServedByTheServerAndRevalidated) {
    struct File {
        const char* path;
        const char* type;
        const char* holds;
    };
    const File files[] = {{"/static/app.css", "text/css; charset=utf-8", ".heatmap"},
                          {"/static/palette.css", "text/css; charset=utf-8", ".c100{background:#7858bb"},
                          {"/static/show.js", "text/javascript; charset=utf-8", "aria-describedby"},
                          {"/static/icon.svg", "image/svg+xml", "<svg"}};
    for (const File& f : files) {
        const auto r = Fetch("GET", f.path, "");
        ASSERT_EQ(r.status, 200) << f.path;
        EXPECT_EQ(r.Header("Content-Type").value_or(""), f.type) << f.path;
        EXPECT_NE(r.body.find(f.holds), std::string::npos) << f.path;
        const std::string etag = r.Header("ETag").value_or("");
        ASSERT_FALSE(etag.empty()) << f.path;
        const auto again = Fetch("GET", f.path, "If-None-Match: " + etag + "\r\n");
        EXPECT_EQ(again.status, 304) << f.path;
        EXPECT_TRUE(again.body.empty()) << f.path;
    }
    EXPECT_EQ(Fetch("GET", "/static/missing.css", "").status, 404);
}

}  // namespace
}  // namespace showtest
