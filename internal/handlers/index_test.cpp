// GetIndex over a real view engine and a views directory made by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "internal/handlers/handlers.hpp"
#include "platform/view/engine.hpp"

namespace showdial::handlers {
namespace {

// Gives each test a directory of its own, so the views are just the files that test writes.
class IndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in place with a unique suffix, so it needs this writable
        // string and not a temporary or a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "showdial-index-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void Write(const std::string& name, const std::string& text) {
        // Names such as "layouts/main.html" have a folder in them, and ofstream does not create
        // folders.
        std::filesystem::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    platform::Status Get(platform::http::Context& ctx) {
        // A new engine for each call, made after the test has written its files, so no templates
        // carry over from an earlier case.
        auto views = std::make_shared<const platform::view::Engine>(dir_, ".html", true);
        const auto handlers = New(std::make_shared<const app::ExtendedApp>(), views, nullptr);
        return handlers->GetIndex(ctx);
    }
    std::filesystem::path dir_;
};

TEST_F(IndexTest, RendersTheIndexInsideTheLayoutWithTheTitle) {
    Write("layouts/main.html", "<title>{{.Title}}</title>[{{embed}}]");
    Write("index.html", "<h1>{{.Title}}</h1>");
    platform::http::Context ctx(platform::http::Request{"GET", "/?ignored=1", {}, {}});
    ASSERT_TRUE(Get(ctx));
    EXPECT_EQ(ctx.response().status, 200);
    EXPECT_EQ(ctx.response().body, "<title>Showdial</title>[<h1>Showdial</h1>]");
    // The page's own headers: its type, and the validator and caching rule of every page.
    std::map<std::string, std::string> headers(ctx.response().headers.begin(), ctx.response().headers.end());
    EXPECT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers["Content-Type"], "text/html; charset=utf-8");
    EXPECT_EQ(headers["Cache-Control"], "no-cache");
    EXPECT_EQ(headers["Vary"], "Accept-Encoding");
    // Just the length is pinned, so the test does not depend on the value computed for this body.
    EXPECT_EQ(headers["ETag"].size(), 18u);
}

TEST_F(IndexTest, RenderFailuresComeBackWrapped) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> files;
        std::string error;
    };
    const Case cases[] = {
        {"no index", {{"layouts/main.html", "{{embed}}"}}, "failed to render: render: template index does not exist"},
        {"no layout", {{"index.html", "x"}}, "failed to render: render: LayoutName layouts/main does not exist"},
    };
    for (const auto& c : cases) {
        // Without the wipe, the layout written for the first case would still be there in the
        // second, which needs it missing.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        for (const auto& [name, text] : c.files) Write(name, text);
        platform::http::Context ctx(platform::http::Request{"GET", "/", {}, {}});
        const auto r = Get(ctx);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.error) << c.name;
        // GetIndex returns the error before it sends anything, so the context is still free for a
        // failure answer.
        EXPECT_TRUE(ctx.response().body.empty()) << c.name;
    }
}

}  // namespace
}  // namespace showdial::handlers
