// The static routes over a directory made by the test: content, type, revalidation, a changed
// file read again, a missing file, and the generated palette.
#include "internal/handlers/static_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "internal/showview/rating_scale.hpp"

namespace showdial::handlers {
namespace {

namespace fs = std::filesystem;
using platform::http::Context;
using platform::http::Request;

std::string Header(const Context& c, std::string_view name) {
    for (const auto& [k, v] : c.response().headers) {
        if (k == name) return v;
    }
    return "";
}

class StaticFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "showdial-static-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        for (auto& [path, handler] : StaticRoutes(dir_)) routes_[path] = std::move(handler);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::unique_ptr<Context> Get(const std::string& path, std::vector<platform::http::Header> headers = {}) {
        auto c = std::make_unique<Context>(Request{"GET", path, std::move(headers), {}});
        EXPECT_TRUE(routes_.at(path)(*c));
        return c;
    }
    fs::path dir_;
    std::map<std::string, platform::http::Handler> routes_;
};

TEST_F(StaticFilesTest, ServesTheFilesWithTheirTypeAndRevalidates) {
    Write("app.css", "body{color:red}");
    Write("show.js", "var x = 1;");
    const auto css = Get("/static/app.css");
    EXPECT_EQ(css->response().status, 200);
    EXPECT_EQ(css->response().body, "body{color:red}");
    EXPECT_EQ(Header(*css, "Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(Header(*css, "Cache-Control"), "no-cache");
    EXPECT_EQ(Header(*css, "X-Content-Type-Options"), "nosniff");
    const std::string etag = Header(*css, "ETag");
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(Header(*Get("/static/show.js"), "Content-Type"), "text/javascript; charset=utf-8");

    for (const std::string& tag : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
        const auto again = Get("/static/app.css", {{"If-None-Match", tag}});
        EXPECT_EQ(again->response().status, 304) << tag;
        EXPECT_TRUE(again->response().body.empty()) << tag;
    }
    EXPECT_EQ(Get("/static/app.css", {{"If-None-Match", "\"other\""}})->response().status, 200);
}

TEST_F(StaticFilesTest, AChangedFileIsReadAgainAndAMissingOneIsNotFound) {
    Write("app.css", "a{}");
    const std::string first = Header(*Get("/static/app.css"), "ETag");
    Write("app.css", "a{color:blue}");
    const auto changed = Get("/static/app.css");
    EXPECT_EQ(changed->response().body, "a{color:blue}");
    EXPECT_NE(Header(*changed, "ETag"), first);
    fs::remove(dir_ / "app.css");
    const auto gone = Get("/static/app.css");
    EXPECT_EQ(gone->response().status, 404);
    EXPECT_EQ(gone->response().body, "Not Found");
    EXPECT_EQ(Get("/static/icon.svg")->response().status, 404);
}

TEST_F(StaticFilesTest, PaletteHoldsEveryColourClass) {
    const auto palette = Get("/static/palette.css");
    EXPECT_EQ(palette->response().status, 200);
    EXPECT_EQ(Header(*palette, "Content-Type"), "text/css; charset=utf-8");
    for (const showview::PaletteEntry& p : showview::Palette()) {
        EXPECT_NE(palette->response().body.find("." + p.cls + "{background:" + p.color.background +
                                                ";color:" + p.color.text + "}"),
                  std::string::npos)
            << p.cls;
    }
}

}  // namespace
}  // namespace showdial::handlers
