// The view engine over real directories: template names, layouts with embed, reload on edits,
// failures that last until the file is fixed, and the exact render errors.
#include "platform/view/engine.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace platform::view {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("view-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    void Write(const std::string& rel, const std::string& text) const {
        fs::path p = path_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }

private:
    fs::path path_;
};

const char* kLayout = "<html><head><title>{{.Title}}</title></head><body>{{embed}}</body></html>";

TEST(ViewEngine, NamesFromNestedFoldersAndIgnoredFiles) {
    TempDir dir;
    dir.Write("index.html", "index");
    dir.Write("layouts/main.html", "[{{embed}}]");
    dir.Write("a/b/c.html", "deep");
    dir.Write("notes.txt", "{{ not a template");
    dir.Write("a/.html", "{{ not a template either");
    dir.Write("a/page.html.bak", "{{ nor this");
    // A FIFO would block a reader forever; a dangling link is no file.
    ASSERT_EQ(mkfifo((dir.path() / "pipe.html").c_str(), 0600), 0);
    fs::create_symlink(dir.path() / "missing.html", dir.path() / "dangling.html");
    Engine engine(dir.path(), ".html", true);
    ASSERT_TRUE(engine.Load().has_value());

    struct Case {
        std::string view, layout, want;
    };
    const Case cases[] = {
        {"index", "layouts/main", "[index]"},
        {"a/b/c", "layouts/main", "[deep]"},
        {"a/b/c", "", "deep"},
    };
    for (const Case& c : cases) {
        auto out = engine.Render(c.view, json::object(), c.layout);
        ASSERT_TRUE(out.has_value()) << c.view << ": " << out.error().message;
        EXPECT_EQ(*out, c.want) << c.view;
    }
    for (std::string name : {"notes", "a/", "a/page.html", "a/page", "c", "b/c", "pipe", "dangling"}) {
        auto out = engine.Render(name, json::object(), "layouts/main");
        ASSERT_FALSE(out.has_value()) << name;
        EXPECT_EQ(out.error().message, "render: template " + name + " does not exist");
    }
}

TEST(ViewEngine, LayoutEmbedsViewWithTheSameData) {
    TempDir dir;
    dir.Write("layouts/main.html", kLayout);
    dir.Write("tvshow.html", "<h1>{{.Title}}</h1><div data-x=\"{{.Title}}\"></div>");
    Engine engine(dir.path(), ".html", true);
    auto out = engine.Render("tvshow", json{{"Title", "Tom & Jerry <3"}}, "layouts/main");
    ASSERT_TRUE(out.has_value()) << out.error().message;
    // The view's markup is inserted as it is; the values in both are escaped.
    EXPECT_EQ(*out,
              "<html><head><title>Tom &amp; Jerry &lt;3</title></head><body><h1>Tom &amp; Jerry &lt;3</h1>"
              "<div data-x=\"Tom &amp; Jerry &lt;3\"></div></body></html>");
}

TEST(ViewEngine, MissingViewAndLayoutMessages) {
    TempDir dir;
    dir.Write("index.html", "x");
    dir.Write("layouts/main.html", kLayout);
    Engine engine(dir.path(), ".html", true);
    auto missing_view = engine.Render("tvshow", json::object(), "layouts/main");
    ASSERT_FALSE(missing_view.has_value());
    EXPECT_EQ(missing_view.error().message, "render: template tvshow does not exist");
    auto missing_layout = engine.Render("index", json::object(), "layouts/other");
    ASSERT_FALSE(missing_layout.has_value());
    EXPECT_EQ(missing_layout.error().message, "render: LayoutName layouts/other does not exist");
    // The view is looked up first.
    auto both = engine.Render("nope", json::object(), "layouts/other");
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error().message, "render: template nope does not exist");
}

TEST(ViewEngine, EditOnDiskIsSeenByTheNextRender) {
    TempDir dir;
    dir.Write("layouts/main.html", "[{{embed}}]");
    dir.Write("index.html", "one");
    Engine engine(dir.path(), ".html", true);
    ASSERT_TRUE(engine.Load().has_value());
    // Same size each time, written back to back: the file times may not move between edits.
    for (std::string text : {"two", "six", "ten", "one"}) {
        dir.Write("index.html", text);
        auto out = engine.Render("index", json::object(), "layouts/main");
        ASSERT_TRUE(out.has_value()) << out.error().message;
        EXPECT_EQ(*out, "[" + text + "]");
    }
    dir.Write("layouts/main.html", "({{embed}})");
    EXPECT_EQ(engine.Render("index", json::object(), "layouts/main").value_or("error"), "(one)");
    dir.Write("added.html", "new file");
    EXPECT_EQ(engine.Render("added", json::object(), "layouts/main").value_or("error"), "(new file)");
    fs::remove(dir.path() / "added.html");
    auto gone = engine.Render("added", json::object(), "layouts/main");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message, "render: template added does not exist");
}

TEST(ViewEngine, SyntaxErrorInAnyFileFailsEveryRenderUntilFixed) {
    TempDir dir;
    dir.Write("layouts/main.html", "[{{embed}}]");
    dir.Write("index.html", "index");
    dir.Write("unused/broken.html", "ok");
    Engine engine(dir.path(), ".html", true);
    ASSERT_EQ(engine.Render("index", json::object(), "layouts/main").value_or("error"), "[index]");

    dir.Write("unused/broken.html", "{{if .X}}never closed");
    for (int i = 0; i < 3; ++i) {
        auto out = engine.Render("index", json::object(), "layouts/main");
        ASSERT_FALSE(out.has_value());
        EXPECT_NE(out.error().message.find("unused/broken"), std::string::npos) << out.error().message;
    }
    EXPECT_FALSE(engine.Load().has_value());

    dir.Write("unused/broken.html", "fixed");
    EXPECT_EQ(engine.Render("index", json::object(), "layouts/main").value_or("error"), "[index]");
}

TEST(ViewEngine, EscapingErrorFailsTheLoad) {
    TempDir dir;
    dir.Write("index.html", "<a {{.}}>");
    Engine engine(dir.path(), ".html", true);
    auto st = engine.Load();
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().message.find("appears in a tag or attribute name"), std::string::npos) << st.error().message;
}

TEST(ViewEngine, MissingDirectory) {
    TempDir dir;
    Engine engine(dir.path() / "views", ".html", true);
    auto st = engine.Load();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message, "open " + (dir.path() / "views").string() + ": No such file or directory");
    auto out = engine.Render("index", json::object(), "layouts/main");
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message, st.error().message);
    // Once the directory appears, pages work.
    dir.Write("views/index.html", "here");
    EXPECT_EQ(engine.Render("index", json::object(), "").value_or("error"), "here");
}

TEST(ViewEngine, ExecutionErrorReturnsNothingPartial) {
    TempDir dir;
    dir.Write("layouts/main.html", "[{{embed}}]");
    dir.Write("index.html", "before {{index .List 5}} after");
    Engine engine(dir.path(), ".html", true);
    auto out = engine.Render("index", json{{"List", json::array({1})}}, "layouts/main");
    ASSERT_FALSE(out.has_value());
    EXPECT_NE(out.error().message.find("index"), std::string::npos) << out.error().message;
}

TEST(ViewEngine, ViewCallingEmbedGetsAnErrorNotARecursion) {
    TempDir dir;
    dir.Write("layouts/main.html", "[{{embed}}]");
    dir.Write("index.html", "{{embed}}");
    Engine engine(dir.path(), ".html", true);
    auto out = engine.Render("index", json::object(), "layouts/main");
    ASSERT_FALSE(out.has_value());
    EXPECT_NE(out.error().message.find("embed is only available in a layout"), std::string::npos)
        << out.error().message;
}

TEST(ViewEngine, WithoutReloadTheLoadedSetStays) {
    TempDir dir;
    dir.Write("index.html", "first");
    Engine engine(dir.path(), ".html", false);
    ASSERT_TRUE(engine.Load().has_value());
    dir.Write("index.html", "second");
    EXPECT_EQ(engine.Render("index", json::object(), "").value_or("error"), "first");
}

TEST(ViewEngine, ParallelRendersDuringEdits) {
    TempDir dir;
    dir.Write("layouts/main.html", "[{{embed}}]");
    dir.Write("index.html", "v0");
    Engine engine(dir.path(), ".html", true);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                auto out = engine.Render("index", json::object(), "layouts/main");
                // Every page is one whole version of the files, never a mix or a failure.
                if (!out || !(out->size() == 4 && out->starts_with("[v") && out->ends_with("]"))) ++bad;
            }
        });
    }
    // Each version is written beside the file and renamed over it, as editors and deploys do,
    // so that no render can meet a half-written file.
    for (int i = 1; i <= 50; ++i) {
        fs::path tmp = dir.path() / "index.html.tmp";
        std::ofstream(tmp, std::ios::trunc) << "v" << (i % 10);
        fs::rename(tmp, dir.path() / "index.html");
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(engine.Render("index", json::object(), "layouts/main").value_or("error"), "[v0]");
}

}  // namespace
}  // namespace platform::view
