// GetTVShow over the page logic with fakes and a views directory made by the test: the answer
// for each outcome, the per-request data map (a view that prints the popularity this request
// read) and the stored-show hook.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/handlers/handlers.hpp"
#include "internal/show/page_fakes.hpp"
#include "platform/view/engine.hpp"

namespace showdial::handlers {
namespace {

using show::PageSettings;
using show::ShowPages;
namespace testing = show::testing;

class TvShowHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "showdial-tvshow-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        Write("layouts/main.html", "[{{embed}}]");
        Write("tvshow.html", "{{.Title}} seen {{.tvshow.popularity}} times, {{len .view.heatmap.rows}} rows");
        views_ = std::make_shared<const platform::view::Engine>(dir_, ".html", false);
        PageSettings settings;
        settings.popularityFlush = std::chrono::milliseconds(0);  // read back at once
        pages_ = std::make_shared<ShowPages>(store_, finder_, settings);
        handlers_ = New(std::make_shared<const app::ExtendedApp>(), views_, pages_,
                        [this](const sqlc::TvShow& s) { hooked_.push_back(s.TtImdb); });
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void Write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    platform::http::Response Get(const std::string& target) {
        platform::http::Context c(platform::http::Request{"GET", target, {}, {}});
        EXPECT_TRUE(handlers_->GetTVShow(c));
        // A body sent by reference is read here as text; the reference is kept for the tests.
        lastShared_ = c.response().shared;
        platform::http::Response r = c.response();
        if (r.shared) r.body = *r.shared;
        return r;
    }
    static std::string Header(const platform::http::Response& r, const std::string& name) {
        for (const auto& [k, v] : r.headers) {
            if (k == name) return v;
        }
        return "";
    }

    std::filesystem::path dir_;
    testing::FakeStore store_;
    testing::FakeFinder finder_;
    std::shared_ptr<const platform::view::Engine> views_;
    std::shared_ptr<ShowPages> pages_;
    std::shared_ptr<const Handlers> handlers_;
    std::vector<std::string> hooked_;
    platform::http::SharedBytes lastShared_;
};

TEST_F(TvShowHandlerTest, EachRequestDrawsThePopularityItReadFromTheCachedData) {
    store_.Put("tt0000001", "Kept", {8.0f, 7.0f});
    for (const char* want :
         {"[Kept seen 0 times, 2 rows]", "[Kept seen 1 times, 2 rows]", "[Kept seen 2 times, 2 rows]"}) {
        const auto r = Get("/tvshow?ttid=tt0000001");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, want);
    }
    EXPECT_EQ(store_.reads.load(), 1);  // cached after the first
    EXPECT_EQ(hooked_, (std::vector<std::string>{"tt0000001", "tt0000001", "tt0000001"}));
}

// A page that does not print the request's own part is drawn once and sent again; a change of
// the templates is drawn anew; a page that does print it is drawn for each request (above).
TEST_F(TvShowHandlerTest, APageThatIsTheSameForEveryRequestIsDrawnOnceUntilTheTemplatesChange) {
    Write("tvshow.html", "{{.Title}}: {{len .view.heatmap.rows}} rows");
    auto views = std::make_shared<const platform::view::Engine>(dir_, ".html", true);
    handlers_ = New(std::make_shared<const app::ExtendedApp>(), views, pages_, {});
    store_.Put("tt0000001", "Kept", {8.0f, 7.0f});
    std::string etag;
    for (int i = 0; i < 3; ++i) {
        const auto r = Get("/tvshow?ttid=tt0000001");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "[Kept: 2 rows]");
        if (i == 0) etag = Header(r, "ETag");
        EXPECT_EQ(Header(r, "ETag"), etag);
    }
    const auto version = views->Version();
    ASSERT_TRUE(version);
    auto page = pages_->Get("tt0000001");
    ASSERT_TRUE(page);
    const auto keptPage = handlers_->kept->Find(page->show.TtImdb, page->show.ID, page->show.UpdatedAt);
    ASSERT_TRUE(keptPage);
    const auto drawn = keptPage->Get();
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->version, *version);
    ASSERT_TRUE(drawn->page);
    EXPECT_EQ(*drawn->page->html, "[Kept: 2 rows]");
    // Sent again by reference: the answer holds the kept bytes themselves, not a copy.
    EXPECT_EQ(Get("/tvshow?ttid=tt0000001").body, "[Kept: 2 rows]");
    EXPECT_EQ(lastShared_, drawn->page->html);
    EXPECT_EQ(drawn->page->hash, Keep("[Kept: 2 rows]").hash);

    Write("tvshow.html", "{{.Title}} now has {{len .view.heatmap.rows}} rows");
    const auto changed = Get("/tvshow?ttid=tt0000001");
    EXPECT_EQ(changed.body, "[Kept now has 2 rows]");
    EXPECT_NE(Header(changed, "ETag"), etag);
    EXPECT_EQ(Get("/tvshow?ttid=tt0000001").body, "[Kept now has 2 rows]");

    // A page that prints the popularity is marked as depending on the request: no page kept.
    Write("tvshow.html", "{{if gt .tvshow.popularity 100}}popular{{else}}quiet{{end}}");
    EXPECT_EQ(Get("/tvshow?ttid=tt0000001").body, "[quiet]");
    page = pages_->Get("tt0000001");
    ASSERT_TRUE(page);
    const auto dependentPage = handlers_->kept->Find(page->show.TtImdb, page->show.ID, page->show.UpdatedAt);
    ASSERT_TRUE(dependentPage);
    const auto dependent = dependentPage->Get();
    ASSERT_TRUE(dependent);
    EXPECT_FALSE(dependent->page);
}

// On the I/O thread a show held in memory whose page is kept whole is answered there, by
// reference and counted once; anything else (not held, not trusted, no id) is handed to a
// worker, counting nothing.
TEST_F(TvShowHandlerTest, AHeldShowsKeptPageIsAnsweredWithoutAHandOff) {
    Write("tvshow.html", "{{.Title}}: {{len .view.heatmap.rows}} rows");
    PageSettings settings;
    settings.popularityFlush = std::chrono::hours(1);  // written behind, flushed by the test
    pages_ = std::make_shared<ShowPages>(store_, finder_, settings);
    handlers_ = New(std::make_shared<const app::ExtendedApp>(), views_, pages_,
                    [this](const sqlc::TvShow& s) { hooked_.push_back(s.TtImdb); });
    store_.Put("tt0000001", "Kept", {8.0f, 6.0f});
    auto first = [&](const std::string& target) {
        platform::http::Context c(platform::http::Request{"GET", target, {}, {}});
        EXPECT_TRUE(handlers_->GetHeldTVShow(c));
        const bool handedOff = platform::http::ContextAccess::TakeHandOff(c);
        return std::make_pair(handedOff, c.response());
    };
    EXPECT_TRUE(first("/tvshow?ttid=tt0000001").first) << "nothing held yet";
    ASSERT_EQ(Get("/tvshow?ttid=tt0000001").status, 200);  // on a worker: read, drawn, kept
    EXPECT_TRUE(first("/tvshow?ttid=tt0000001").first) << "the memory is not trusted without the show channel";
    pages_->memory().SetTrusted(true);
    ASSERT_EQ(Get("/tvshow?ttid=tt0000001").status, 200);  // the record now held
    const int lookups = store_.lookups.load();
    // A season's view and other options are drawn on a worker, never answered with the kept page.
    for (const char* other : {"/tvshow?ttid=tt0000001&season=1", "/tvshow?ttid=tt0000001&sort=rating",
                              "/tvshow?ttid=tt0000001&scale=full", "/tvshow?ttid=tt0000001&good=8"}) {
        EXPECT_TRUE(first(other).first) << other;
    }
    for (int i = 0; i < 3; ++i) {
        const auto [handedOff, r] = first("/tvshow?ttid=tt0000001");
        ASSERT_FALSE(handedOff);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(std::string(r.Bytes()), "[Kept: 2 rows]");
        EXPECT_TRUE(r.shared);
    }
    EXPECT_EQ(store_.lookups.load(), lookups);
    EXPECT_TRUE(first("/tvshow?ttid=tt0000002").first);
    EXPECT_TRUE(first("/tvshow").first);
    ASSERT_TRUE(pages_->FlushPopularity());
    EXPECT_EQ(store_.Find("tt0000001")->show.Popularity, 2 + 3);
    EXPECT_EQ(hooked_.size(), 5u);

}

// A show whose data the page cache cannot keep keeps its page all the same: asked again, on the
// I/O thread or on a worker, it is answered without reading its episodes. A drop of the show (what
// the show channel does on a notice) drops the page too, even when the write kept its updated_at.
TEST_F(TvShowHandlerTest, AShowTooLargeForThePageCacheKeepsItsPageUntilItIsDropped) {
    Write("tvshow.html", "{{.tvshow.name}}: {{len .view.heatmap.rows}} rows");
    PageSettings settings;
    settings.cacheBytes = 1;  // no show's data fits
    settings.popularityFlush = std::chrono::hours(1);
    pages_ = std::make_shared<ShowPages>(store_, finder_, settings);
    pages_->memory().SetTrusted(true);
    handlers_ = New(std::make_shared<const app::ExtendedApp>(), views_, pages_, {});
    store_.Put("tt0000001", "Large", {8.0f, 6.0f});
    auto onIOThread = [&] {
        platform::http::Context c(platform::http::Request{"GET", "/tvshow?ttid=tt0000001", {}, {}});
        EXPECT_TRUE(handlers_->GetHeldTVShow(c));
        const bool handedOff = platform::http::ContextAccess::TakeHandOff(c);
        return std::make_pair(handedOff, std::string(c.response().Bytes()));
    };

    EXPECT_EQ(Get("/tvshow?ttid=tt0000001").body, "[Large: 2 rows]");
    EXPECT_EQ(store_.reads.load(), 1);
    EXPECT_EQ(pages_->cache().Bytes(), 0u) << "the data is not cached";
    EXPECT_EQ(Get("/tvshow?ttid=tt0000001").body, "[Large: 2 rows]");
    const auto [handedOff, body] = onIOThread();
    EXPECT_FALSE(handedOff);
    EXPECT_EQ(body, "[Large: 2 rows]");
    EXPECT_EQ(store_.reads.load(), 1) << "read once, however often asked";
    EXPECT_EQ(handlers_->kept->Size(), 1u);
    EXPECT_GT(handlers_->kept->Bytes(), 0u);

    // A write that keeps updated_at is seen once its show is dropped.
    store_.Rename("tt0000001", "Renamed");
    EXPECT_EQ(Get("/tvshow?ttid=tt0000001").body, "[Large: 2 rows]") << "not dropped yet";
    pages_->Forget("tt0000001");
    EXPECT_EQ(handlers_->kept->Size(), 0u);
    EXPECT_TRUE(onIOThread().first) << "nothing kept: handed to a worker";
    EXPECT_EQ(Get("/tvshow?ttid=tt0000001").body, "[Renamed: 2 rows]");
    EXPECT_EQ(store_.reads.load(), 2);
    EXPECT_EQ(onIOThread().second, "[Renamed: 2 rows]");
    EXPECT_EQ(store_.reads.load(), 2);

    // Every show dropped (an import, or the listening connection lost): the page goes too.
    pages_->ForgetAll();
    EXPECT_EQ(handlers_->kept->Size(), 0u);
}

// A request that read its show before the show was dropped sends what it drew but keeps none of
// it: the page kept later is drawn from what was read after the drop.
TEST_F(TvShowHandlerTest, APageDrawnFromDataReadBeforeADropIsNotKept) {
    Write("tvshow.html", "{{.tvshow.name}}");
    handlers_ = New(std::make_shared<const app::ExtendedApp>(), views_, pages_, {});
    store_.Put("tt0000001", "Old", {8.0f});
    const std::uint64_t before = handlers_->kept->Generation("tt0000001");
    auto page = pages_->Get("tt0000001");
    ASSERT_TRUE(page);
    pages_->Forget("tt0000001");
    const auto own = handlers_->kept->For("tt0000001", page->show.ID, page->show.UpdatedAt, before);
    handlers_->kept->Put("tt0000001", own, KeptPage::Drawn{nullptr, Keep("[Old]")});
    EXPECT_EQ(handlers_->kept->Find("tt0000001", page->show.ID, page->show.UpdatedAt), nullptr);
    EXPECT_EQ(handlers_->kept->Size(), 0u);
}

TEST_F(TvShowHandlerTest, FailuresAnswerTheirStatus) {
    struct Case {
        std::string name, target;
        std::function<void()> setup;
        int status;
        std::string retryAfter;
    };
    const Case cases[] = {
        {"no id", "/tvshow", [] {}, 400, ""},
        {"no title id", "/tvshow?ttid=abc", [] {}, 400, ""},
        {"too few digits", "/tvshow?ttid=tt123456", [] {}, 400, ""},
        {"too many digits", "/tvshow?ttid=tt12345678901", [] {}, 400, ""},
        {"a name", "/tvshow?ttid=nm0000001", [] {}, 400, ""},
        {"a path", "/tvshow?ttid=tt0000002/../x", [] {}, 400, ""},
        {"not found", "/tvshow?ttid=tt0000002",
         [this] { finder_.answer = std::unexpected(testing::Failed(sources::FailureKind::NotFound)); }, 404, ""},
        {"remote failed", "/tvshow?ttid=tt0000002",
         [this] { finder_.answer = std::unexpected(testing::Failed(sources::FailureKind::Unavailable)); }, 502, ""},
        {"database down", "/tvshow?ttid=tt0000002", [this] { store_.lookupError = platform::Error("gone"); }, 503, "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        const auto r = Get(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(Header(r, "Retry-After"), c.retryAfter);
    }
    EXPECT_EQ(finder_.calls.load(), 2);  // never while the database failed
    EXPECT_TRUE(hooked_.empty());
}

// A show whose page data finds no room within its deadline (the data budget spent by another
// request's data) is answered 503 with Retry-After, and counted.
TEST_F(TvShowHandlerTest, PageDataWithoutRoomAnswers503WithRetryAfter) {
    Write("tvshow.html", "{{.Title}}");
    PageSettings settings;
    settings.cacheBytes = 0;  // nothing cached: each request holds data of its own
    settings.dataBytes = 1;   // room for one show's data at a time
    settings.dbTimeout = std::chrono::milliseconds(20);
    pages_ = std::make_shared<ShowPages>(store_, finder_, settings);
    handlers_ = New(std::make_shared<const app::ExtendedApp>(), views_, pages_,
                    [this](const sqlc::TvShow& s) { hooked_.push_back(s.TtImdb); });
    store_.Put("tt0000001", "Held", {8.0f, 6.0f});
    store_.Put("tt0000003", "Next", {7.0f});
    auto held = pages_->Get("tt0000001");
    ASSERT_TRUE(held);
    const auto r = Get("/tvshow?ttid=tt0000003");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(Header(r, "Retry-After"), "5");
    EXPECT_EQ(pages_->Counts().dataRefused, 1);
    held->data.reset();
    EXPECT_EQ(Get("/tvshow?ttid=tt0000003").status, 200) << "room again once the data is let go";
}

TEST_F(TvShowHandlerTest, ATitleIdIsTrimmedAndLowerCasedBeforeTheLookup) {
    store_.Put("tt0000001", "Kept", {8.0f, 7.0f});
    for (const char* target : {"/tvshow?ttid=TT0000001", "/tvshow?ttid=tt0000001%20", "/tvshow?ttid=%20Tt0000001"}) {
        SCOPED_TRACE(target);
        const auto r = Get(target);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find("[Kept seen"), std::string::npos);
    }
    EXPECT_EQ(finder_.calls.load(), 0);
}

TEST_F(TvShowHandlerTest, ASeasonsViewAndTheOptionsAreDrawnForTheRequest) {
    Write("season.html", "{{.view.season_name}}: {{len .view.rows}} episodes, back to {{.view.show_address}}");
    Write("tvshow.html", "{{.Title}} sorted {{.view.controls.order}}, scale {{.view.chart.lo}}-{{.view.chart.hi}}");
    views_ = std::make_shared<const platform::view::Engine>(dir_, ".html", false);
    handlers_ = New(std::make_shared<const app::ExtendedApp>(), views_, pages_, {});
    store_.Put("tt0000001", "Kept", {8.0f, 7.0f});
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/tvshow?ttid=tt0000001&season=1", 200, "[Season 1: 2 episodes, back to /tvshow?ttid=tt0000001]"},
        {"/tvshow?ttid=tt0000001&season=2", 404, "Not Found"},
        {"/tvshow?ttid=tt0000001&season=x", 404, "Not Found"},
        {"/tvshow?ttid=tt0000001&sort=rating", 200, "[Kept sorted rating, scale 6-9]"},
        {"/tvshow?ttid=tt0000001&scale=full", 200, "[Kept sorted air, scale 1-10]"},
        {"/tvshow?ttid=tt0000001", 200, "[Kept sorted air, scale 6-9]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const auto r = Get(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(store_.reads.load(), 1);  // every view from the one cached read
}

TEST_F(TvShowHandlerTest, AFirstSightIsNotHandedToTheHook) {
    sources::Show show;
    show.title = "New";
    show.episodes.push_back(sources::Episode{1, 1, "One", {}, {}, "", 8.0f, 3, ""});
    finder_.answer = show;
    EXPECT_EQ(Get("/tvshow?ttid=tt0000003").body, "[New seen 0 times, 1 rows]");
    EXPECT_TRUE(hooked_.empty());
    EXPECT_EQ(Get("/tvshow?ttid=tt0000003").status, 200);
    EXPECT_EQ(hooked_.size(), 1u);
}

}  // namespace
}  // namespace showdial::handlers
