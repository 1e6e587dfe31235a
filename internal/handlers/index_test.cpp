// GetIndex over a real view engine and a views directory made by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "internal/handlers/handlers.hpp"
#include "internal/handlers/static_set.hpp"
#include "internal/handlers/test_dir.hpp"
#include "internal/showview/rating_scale.hpp"
#include "platform/html/document.hpp"
#include "platform/view/engine.hpp"

namespace showdial::handlers {
namespace {

// Each Get builds a new engine and handler set, so a test must write its templates first, and no
// encoded form carries over from one call to the next.
class IndexTest : public testdir::TempDirTest {
protected:
    platform::Status Get(platform::http::Context& ctx) {
        auto views = std::make_shared<const platform::view::Engine>(dir_, ".html", true);
        // The page logic may be null because GetIndex never touches it. No front lists are given
        // either, so IndexData yields just the title, description and canonical path.
        const auto handlers = New(std::make_shared<const app::ExtendedApp>(), views, nullptr);
        return handlers->GetIndex(ctx);
    }
};

TEST_F(IndexTest, RendersTheIndexInsideTheLayoutWithTheTitle) {
    Write("layouts/main.html", "<title>{{.Title}}</title>[{{embed}}]");
    Write("index.html", "<h1>{{.Title}}</h1>");
    platform::http::Context ctx(platform::http::Request{"GET", "/?ignored=1", {}, {}});
    ASSERT_TRUE(Get(ctx));
    EXPECT_EQ(ctx.response().status, 200);
    // The title appears twice because the layout and the view are rendered from the same data map,
    // and {{embed}} is where the layout takes in the view.
    EXPECT_EQ(ctx.response().body, "<title>Showdial</title>[<h1>Showdial</h1>]");
    // The page's own headers: its type, and the validator and caching rule of every page.
    std::map<std::string, std::string> headers(ctx.response().headers.begin(), ctx.response().headers.end());
    // The exact count also proves that Content-Encoding is absent: the request names no accepted
    // coding, so the page goes out plain.
    EXPECT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers["Content-Type"], "text/html; charset=utf-8");
    EXPECT_EQ(headers["Cache-Control"], "no-cache");
    EXPECT_EQ(headers["Vary"], "Accept-Encoding");
    // Sixteen hex digits and the two quotes that belong to the tag make 18 characters.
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
        // The directory is emptied for each case: the layout left from the first would let the
        // second render, and its expected error would not come.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        for (const auto& [name, text] : c.files) Write(name, text);
        platform::http::Context ctx(platform::http::Request{"GET", "/", {}, {}});
        const auto r = Get(ctx);
        ASSERT_FALSE(r) << c.name;
        // Render adds "failed to render: " and the rest is the engine's own message, so a change
        // of either text shows here.
        EXPECT_EQ(r.error().message, c.error) << c.name;
        // GetIndex returns before SendHTML when the render fails, so no part of a page is written.
        EXPECT_TRUE(ctx.response().body.empty()) << c.name;
    }
}

show::ListedShow Listed(int i, std::optional<double> avg) {
    show::ListedShow s;
    s.ttid = "tt100000" + std::to_string(i);
    s.name = "Show <" + std::to_string(i) + ">";
    s.firstYear = 2000 + i;
    // Odd numbers get a span of years and even ones a single year: 1 gives 2001 to 2011, while 2
    // gives 2002 twice, which the page shows once.
    s.lastYear = i % 2 ? std::optional<std::int32_t>(2010 + i) : s.firstYear;
    s.avgRating = avg;
    s.episodes = 10 * i;
    return s;
}

// The repository's views with the program's functions, as main builds them.
platform::Result<std::string> RenderIndex(const show::FrontLists* lists) {
    const auto files = StaticSet::Load(std::filesystem::path(SD_SOURCE_DIR) / "views/static");
    platform::view::Engine engine(std::filesystem::path(SD_SOURCE_DIR) / "views", ".html", false,
                                  platform::view::ChangeCheck::Watch,
                                  PageFuncs(files, std::make_shared<const std::string>("https://sd.example")));
    return engine.Render("index", IndexData(lists), kLayout);
}

TEST(IndexPage, ListsThePopularAndRecentShowsOnceSixAreStored) {
    show::FrontLists lists;
    // The stored count alone opens the lists, not their lengths: three popular shows and one
    // recent are enough here.
    lists.stored = kFrontListsFrom;
    // The ratings come to 8.34, 8.64 and 8.94, and the page prints them with one decimal.
    for (int i = 1; i <= 3; ++i) lists.popular.push_back(Listed(i, 8.04 + i * 0.3));
    lists.recent.push_back(Listed(4, std::nullopt));
    // A running show's open range wins over its last year: show 4 has 2004 as both years, yet
    // reads "2004–".
    lists.recent.back().running = true;
    auto html = RenderIndex(&lists);
    ASSERT_TRUE(html) << html.error().message;
    auto doc = platform::html::Document::Parse(*html);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->Select("#ix-fixed").empty());
    const auto popular = doc->Select("#ix-popular li a");
    ASSERT_EQ(popular.size(), 3u);
    EXPECT_EQ(popular[0].Attr("href").value_or(""), "/tvshow?ttid=tt1000001");
    EXPECT_EQ(doc->Select("#ix-popular li strong")[0].Text(), "Show <1>");
    EXPECT_EQ(doc->Select("#ix-popular li span")[0].Text(), "2001–2011 · 10 episodes");
    EXPECT_EQ(doc->Select("#ix-popular li span")[1].Text(), "2002 · 20 episodes");
    const auto avg = doc->Select("#ix-popular .ix-avg");
    ASSERT_EQ(avg.size(), 3u);
    EXPECT_EQ(avg[0].Text(), "8.3");
    // The colour class comes from the unrounded 8.34, not from the printed 8.3.
    EXPECT_EQ(avg[0].Attr("class").value_or(""), "ix-avg " + showview::ColorClass(8.34));
    // A show without a rated episode shows no average.
    ASSERT_EQ(doc->Select("#ix-recent li").size(), 1u);
    EXPECT_TRUE(doc->Select("#ix-recent .ix-avg").empty());
    EXPECT_EQ(doc->Select("#ix-recent li span")[0].Text(), "2004– · 40 episodes");

    // Fewer stored, or nothing read yet: the fixed list alone.
    lists.stored = kFrontListsFrom - 1;
    // The casts give both elements one type, which the braced list needs. The lists are still
    // filled, so with five stored it is the count that hides them.
    for (const show::FrontLists* few :
         {static_cast<const show::FrontLists*>(&lists), static_cast<const show::FrontLists*>(nullptr)}) {
        auto fixed = RenderIndex(few);
        ASSERT_TRUE(fixed);
        auto d = platform::html::Document::Parse(*fixed);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->Select("#ix-fixed li").size(), 6u);
        EXPECT_TRUE(d->Select("#ix-popular, #ix-recent").empty());
    }
}

TEST(IndexPage, NamesTheVersionedFilesAndTheSitesAddressInItsHead) {
    auto html = RenderIndex(nullptr);
    ASSERT_TRUE(html) << html.error().message;
    auto doc = platform::html::Document::Parse(*html);
    ASSERT_TRUE(doc);
    const auto files = StaticSet::Load(std::filesystem::path(SD_SOURCE_DIR) / "views/static");
    for (const char* name : {"app.css", "palette.css", "search.css"}) {
        const std::string address = files->Address(name);
        EXPECT_NE(address, std::string("/static/") + name);
        EXPECT_EQ(doc->Select("link[rel=stylesheet][href=\"" + address + "\"]").size(), 1u) << address;
    }
    EXPECT_EQ(doc->Select("script[src=\"" + files->Address("search.js") + "\"]").size(), 1u);
    // IndexData gives just "/" as the canonical path; the site's address in front of it is the one
    // RenderIndex hands to PageFuncs.
    EXPECT_EQ(doc->Select("link[rel=canonical][href=\"https://sd.example/\"]").size(), 1u);
    EXPECT_EQ(
        doc->Select("meta[property=\"og:image\"][content=\"https://sd.example" + files->Address("icon.png") + "\"]")
            .size(),
        1u);
    EXPECT_EQ(doc->Select("meta[name=\"twitter:card\"][content=summary]").size(), 1u);
}

}  // namespace
}  // namespace showdial::handlers
