// The static routes over a directory made by the test: content, type, revalidation, a changed
// file read again, a missing file, and the generated palette.
#include "internal/handlers/static_files.hpp"

#include <gtest/gtest.h>

#include "internal/handlers/test_dir.hpp"
#include "internal/showview/rating_scale.hpp"

namespace showdial::handlers {
namespace {

namespace fs = std::filesystem;
using testdir::Header;

// Each test gets fresh routes, and with them an empty cache, over its own directory.
class StaticFilesTest : public testdir::TempDirTest {
protected:
    void SetUp() override {
        // The base class creates dir_, so it must run before the routes take that path. The files
        // may be written later, because the handlers open them on request.
        TempDirTest::SetUp();
        routes_ = testdir::ByPath(StaticRoutes(dir_));
    }
    // Runs the route's handler directly, without a server. A path with no route, or a handler that
    // returns a failure, fails the test inside the helper.
    std::unique_ptr<platform::http::Context> Get(const std::string& path,
                                                 std::vector<platform::http::Header> headers = {}) {
        return testdir::Get(routes_, path, std::move(headers));
    }
    testdir::RouteMap routes_;
};

TEST_F(StaticFilesTest, ServesTheFilesWithTheirTypeAndRevalidates) {
    Write("app.css", "body{color:red}");
    Write("show.js", "var x = 1;");
    const auto css = Get("/static/app.css");
    EXPECT_EQ(css->response().status, 200);
    EXPECT_EQ(css->response().Bytes(), "body{color:red}");
    EXPECT_EQ(Header(*css, "Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(Header(*css, "Cache-Control"), "no-cache");
    EXPECT_EQ(Header(*css, "X-Content-Type-Options"), "nosniff");
    const std::string etag = Header(*css, "ETag");
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(Header(*Get("/static/show.js"), "Content-Type"), "text/javascript; charset=utf-8");

    // The four forms a browser or cache may send: the exact tag, its weak form, a list in which it
    // comes second, and the star. The list fails if only the first item is compared.
    for (const std::string& tag : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
        const auto again = Get("/static/app.css", {{"If-None-Match", tag}});
        EXPECT_EQ(again->response().status, 304) << tag;
        EXPECT_TRUE(again->response().Bytes().empty()) << tag;
    }
    // A tag that does not match must give the full answer, so a 304 above cannot come from the
    // header merely being present.
    EXPECT_EQ(Get("/static/app.css", {{"If-None-Match", "\"other\""}})->response().status, 200);
}

TEST_F(StaticFilesTest, AChangedFileIsReadAgainAndAMissingOneIsNotFound) {
    Write("app.css", "a{}");
    const std::string first = Header(*Get("/static/app.css"), "ETag");
    // The text grows from 3 to 13 bytes, so the change is seen by size even if both writes fall on
    // the same time stamp.
    Write("app.css", "a{color:blue}");
    const auto changed = Get("/static/app.css");
    EXPECT_EQ(changed->response().Bytes(), "a{color:blue}");
    EXPECT_NE(Header(*changed, "ETag"), first);
    // The previous request left a copy in memory. The 404 shows that the file is looked up before
    // that copy is used.
    fs::remove(dir_ / "app.css");
    const auto gone = Get("/static/app.css");
    EXPECT_EQ(gone->response().status, 404);
    EXPECT_EQ(gone->response().Bytes(), "Not Found");
    // This name is in the served list but was not written here: its route exists and answers 404.
    EXPECT_EQ(Get("/static/icon.svg")->response().status, 404);
}

TEST_F(StaticFilesTest, PaletteHoldsEveryColourClass) {
    const auto palette = Get("/static/palette.css");
    EXPECT_EQ(palette->response().status, 200);
    EXPECT_EQ(Header(*palette, "Content-Type"), "text/css; charset=utf-8");
    for (const showview::PaletteEntry& p : showview::Palette()) {
        // The search includes the closing brace, so the whole rule must match, both colours and
        // their order included.
        EXPECT_NE(palette->response().Bytes().find("." + p.cls + "{background:" + p.color.background +
                                                ";color:" + p.color.text + "}"),
                  std::string::npos)
            << p.cls;
    }
}

}  // namespace
}  // namespace showdial::handlers
