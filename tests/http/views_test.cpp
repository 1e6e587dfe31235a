// The view contract as the running server shows it: layout and view, reload from disk, and the
// answers when templates are missing or broken.
#include <fstream>
#include <thread>

#include "tests/http/e2e_support.hpp"

namespace showdial::testing {
namespace {

const std::string kLayout = "<html><title>{{.Title}}</title><main>{{embed}}</main></html>";
const std::string kIndex = "<p>{{.Title}} index</p>";

TEST(ViewsTest, IndexIsRenderedInsideTheLayoutWithTheTitle) {
    TempViews views({{"layouts/main.html", kLayout}, {"index.html", kIndex}, {"notes.txt", "{{ not a template"}});
    auto server = MustStart({.views = views.path()});
    ASSERT_TRUE(server);
    const HttpResponse r = MustFetch("GET", "/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.body, "<html><title>Showdial</title><main><p>Showdial index</p></main></html>");
}

TEST(ViewsTest, EditOnDiskIsSeenByTheNextPage) {
    TempViews views({{"layouts/main.html", kLayout}, {"index.html", kIndex}});
    auto server = MustStart({.views = views.path()});
    ASSERT_TRUE(server);
    EXPECT_EQ(MustFetch("GET", "/").body, "<html><title>Showdial</title><main><p>Showdial index</p></main></html>");
    // A different size makes the change visible whatever the file system's time resolution.
    std::ofstream(server->WorkDir() / "views" / "index.html", std::ios::binary | std::ios::trunc)
        << "<h1>{{.Title}} changed</h1>";
    EXPECT_EQ(MustFetch("GET", "/").body, "<html><title>Showdial</title><main><h1>Showdial changed</h1></main></html>");
}

TEST(ViewsTest, BrokenViewsAnswer500WithTheRenderError) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> files;
        std::string body;  // exact, or a prefix when prefixOnly
        bool prefixOnly;
    };
    const Case cases[] = {
        {"missing view",
         {{"layouts/main.html", kLayout}},
         "failed to render: render: template index does not exist",
         false},
        {"missing layout",
         {{"index.html", kIndex}},
         "failed to render: render: LayoutName layouts/main does not exist",
         false},
        {"syntax error in an unused template",
         {{"layouts/main.html", kLayout}, {"index.html", kIndex}, {"other/broken.html", "{{if}}"}},
         "failed to render: ",
         true},
    };
    for (const auto& c : cases) {
        TempViews views(c.files);
        auto server = MustStart({.views = views.path()});
        ASSERT_TRUE(server) << c.name;
        for (const std::string method : {"GET", "HEAD"}) {
            const HttpResponse r = MustFetch(method, "/");
            EXPECT_EQ(r.status, 500) << c.name << " " << method;
            EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8") << c.name;
            if (method == "HEAD") continue;
            if (c.prefixOnly) {
                EXPECT_TRUE(r.body.starts_with(c.body)) << c.name << ": " << r.body;
                EXPECT_GT(r.body.size(), c.body.size()) << c.name << ": the cause is missing";
            } else {
                EXPECT_EQ(r.body, c.body) << c.name;
            }
        }
    }
}

TEST(ViewsTest, NoViewsDirectoryWarnsStartsAndAnswers500) {
    auto server = MustStart({.views = std::filesystem::path()});
    ASSERT_TRUE(server);
    const HttpResponse r = MustFetch("GET", "/");
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.body.starts_with("failed to render: ")) << r.body;
    const std::string err = server->Stderr();
    EXPECT_NE(err.find(" WARN failed to load views: "), std::string::npos) << err;
    // The warning comes before the server reports itself started.
    EXPECT_LT(err.find("failed to load views: "), err.find("server started"));
}

}  // namespace
}  // namespace showdial::testing
