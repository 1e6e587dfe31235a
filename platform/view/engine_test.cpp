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

// Gives a test a real directory tree of its own, removed again when the object goes out of scope.
// In these tests the TempDir is declared before the engine that reads it, and locals are destroyed
// in reverse order, so the engine is gone before its files are deleted; keep that order in new
// tests.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // The process id keeps test binaries that run side by side apart, and the random number
        // separates several directories within one process, as in the test that needs a second
        // tree outside the first.
        path_ = fs::temp_directory_path() / ("view-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The overload with an error_code is used because a destructor is noexcept by default: an
        // exception from a failed removal would end the whole test run.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would hold the same path, and whichever object died first would delete the tree under
    // the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    // Creates the parent folders as needed, then truncates and rewrites the file in place, so the
    // file keeps its inode. The stream is a temporary, so it is flushed and closed at the end of
    // the statement, and a render that follows on the same thread meets the whole text. Truncation
    // and writing are separate steps, which is why the tests with parallel renders replace files
    // by rename instead.
    void Write(const std::string& rel, const std::string& text) const {
        fs::path p = path_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }

private:
    fs::path path_;
};

// Uses Title outside the embed call, so a test can tell that the layout and the view were given
// the same data.
const char* kLayout = "<html><head><title>{{.Title}}</title></head><body>{{embed}}</body></html>";

// The ignored files hold an unclosed action, so a successful Load proves that they were not
// parsed, beyond their names being absent afterwards.
TEST(ViewEngine, NamesFromNestedFoldersAndIgnoredFiles) {
    TempDir dir;
    dir.Write("index.html", "index");
    dir.Write("layouts/main.html", "[{{embed}}]");
    dir.Write("a/b/c.html", "deep");
    dir.Write("notes.txt", "{{ not a template");
    // The file name is exactly the extension, which leaves no template name; a check of the ending
    // alone would register it as "a/".
    dir.Write("a/.html", "{{ not a template either");
    dir.Write("a/page.html.bak", "{{ nor this");
    // A FIFO would block a reader forever; a dangling link is no file.
    ASSERT_EQ(mkfifo((dir.path() / "pipe.html").c_str(), 0600), 0);
    // The link's own name ends in .html but its target does not exist, so a listing shows an entry
    // that cannot be opened. It must be skipped rather than fail the load.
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
    // Each name is one that a slip in the naming rule could produce: "a/" from a bare extension,
    // "a/page.html" from cutting off .bak, "c" and "b/c" from dropping leading folders, "pipe" and
    // "dangling" from accepting entries that are not regular files.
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
    // There is no Load before this call: with reload on, the first render has to parse the set
    // itself.
    auto out = engine.Render("tvshow", json{{"Title", "Tom & Jerry <3"}}, "layouts/main");
    ASSERT_TRUE(out.has_value()) << out.error().message;
    // The view's markup is inserted as it is; the values in both are escaped.
    EXPECT_EQ(*out,
              "<html><head><title>Tom &amp; Jerry &lt;3</title></head><body><h1>Tom &amp; Jerry &lt;3</h1>"
              "<div data-x=\"Tom &amp; Jerry &lt;3\"></div></body></html>");
}

TEST(ViewEngine, TheEmbeddersFunctionsReachEveryTemplateOfEverySet) {
    TempDir dir;
    dir.Write("layouts/main.html", "<link href=\"{{asset \"a.css\"}}\">{{embed}}");
    dir.Write("index.html", "<p>{{asset .Name}}</p>");
    tmpl::FuncMap funcs;
    funcs.emplace("asset", [](std::span<const tmpl::Value> args) -> Result<tmpl::Value> {
        if (args.size() != 1) return platform::Fail("asset takes one name");
        return tmpl::Value(json("/v1/" + args[0].Json().get<std::string>()));
    });
    for (const ChangeCheck check : {ChangeCheck::Watch, ChangeCheck::Walk}) {
        Engine engine(dir.path(), ".html", true, check, funcs);
        auto out = engine.Render("index", json{{"Name", "x<y"}}, "layouts/main");
        ASSERT_TRUE(out.has_value()) << out.error().message;
        EXPECT_EQ(*out, "<link href=\"/v1/a.css\"><p>/v1/x&lt;y</p>");
        // A set parsed again after an edit knows them too.
        dir.Write("index.html", "<p>{{asset \"b\"}}</p>");
        auto again = engine.Render("index", json::object(), "layouts/main");
        ASSERT_TRUE(again.has_value()) << again.error().message;
        EXPECT_EQ(*again, "<link href=\"/v1/a.css\"><p>/v1/b</p>");
        dir.Write("index.html", "<p>{{asset .Name}}</p>");
    }
    // Without them, a template calling one does not parse.
    Engine bare(dir.path(), ".html", true);
    EXPECT_FALSE(bare.Render("index", json{{"Name", "x"}}, "layouts/main").has_value());
}

TEST(ViewEngine, MissingViewAndLayoutMessages) {
    TempDir dir;
    dir.Write("index.html", "x");
    dir.Write("layouts/main.html", kLayout);
    Engine engine(dir.path(), ".html", true);
    auto missing_view = engine.Render("tvshow", json::object(), "layouts/main");
    ASSERT_FALSE(missing_view.has_value());
    EXPECT_EQ(missing_view.error().message, "render: template tvshow does not exist");
    // The view exists here, so the error can come from nothing but the layout lookup.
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
    // The loop ended on "one", so the expected "(one)" combines the edited layout with the view's
    // last text.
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
    // No render below names this file. It is there to show that the set is parsed as a whole, so
    // one bad file blocks pages that do not use it.
    dir.Write("unused/broken.html", "ok");
    Engine engine(dir.path(), ".html", true);
    ASSERT_EQ(engine.Render("index", json::object(), "layouts/main").value_or("error"), "[index]");

    dir.Write("unused/broken.html", "{{if .X}}never closed");
    // Repeated because the change is noticed once while the failure has to last: a second render
    // without new changes must neither fall back to the earlier good set nor report success.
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
    // The action stands where an attribute name would go, a place for which the escaper has no
    // valid output. The error is expected from Load, before there is any data to render.
    dir.Write("index.html", "<a {{.}}>");
    Engine engine(dir.path(), ".html", true);
    auto st = engine.Load();
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().message.find("appears in a tag or attribute name"), std::string::npos) << st.error().message;
}

TEST(ViewEngine, MissingDirectory) {
    TempDir dir;
    // The views folder is not created yet; constructing the engine must succeed all the same, and
    // the failure is reported by Load and Render.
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
    // The list has one element, so index 5 fails during execution, after the layout's "[" and the
    // view's "before " have come up for output. The result must be an error, not that beginning of
    // a page.
    dir.Write("index.html", "before {{index .List 5}} after");
    Engine engine(dir.path(), ".html", true);
    auto out = engine.Render("index", json{{"List", json::array({1})}}, "layouts/main");
    ASSERT_FALSE(out.has_value());
    EXPECT_NE(out.error().message.find("index"), std::string::npos) << out.error().message;
}

TEST(ViewEngine, ViewCallingEmbedGetsAnErrorNotARecursion) {
    TempDir dir;
    dir.Write("layouts/main.html", "[{{embed}}]");
    // Embed has a meaning in the layout, where it runs the view. If the view's own call were bound
    // the same way, the view would run itself without end.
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
    // With reload off the edit must stay unseen: the render uses the set parsed by Load, before
    // this write.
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
        // The threads capture the engine and the counters by reference, so they must be joined
        // before these locals go out of scope.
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
        // The temporary name ends in .tmp, so it is not a template even if a listing catches it.
        // It lies in the same directory as its target, which keeps the rename on one filesystem
        // and therefore atomic.
        fs::path tmp = dir.path() / "index.html.tmp";
        // The version is reduced to one digit so that a whole page has exactly four characters,
        // for example "[v7]", which is the size the threads check. The last one is 50 % 10 = 0,
        // hence "[v0]" at the end.
        std::ofstream(tmp, std::ios::trunc) << "v" << (i % 10);
        fs::rename(tmp, dir.path() / "index.html");
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(engine.Render("index", json::object(), "layouts/main").value_or("error"), "[v0]");
}

// The same cases through both ways of noticing changes.
class ViewEngineReload : public ::testing::TestWithParam<ChangeCheck> {};

// Folds the page and the error into one string, so that a single comparison covers both outcomes
// and a failed check prints the actual message. The layout is fixed, so a tree used with it needs
// layouts/main.html for a page to come out.
std::string Page(const Engine& engine, std::string_view view) {
    auto out = engine.Render(view, json::object(), "layouts/main");
    return out ? *out : "error: " + out.error().message;
}

TEST_P(ViewEngineReload, SameSizeEditsAreSeenByTheNextRenderOnTheSameThread) {
    TempDir dir;
    dir.Write("layouts/main.html", "[{{embed}}]");
    dir.Write("index.html", "v000");
    Engine engine(dir.path(), ".html", true, GetParam());
    ASSERT_TRUE(engine.Load().has_value());
    for (int i = 1; i <= 300; ++i) {
        // Pads the number to three digits, so the text stays four characters long: 7 gives "v007"
        // and 300 gives "v300". The file size therefore never reveals an edit. The remainder also
        // keeps the padding length from going below zero, which would wrap around as an unsigned
        // value.
        std::string text = "v" + std::string(3 - std::to_string(i % 1000).size(), '0') + std::to_string(i % 1000);
        // The two ways of saving look different to a change check: rewriting keeps the inode and
        // changes its contents, while a rename puts a new inode under the old name.
        if (i % 2 == 0) {
            dir.Write("index.html", text);  // rewritten in place
        } else {
            fs::path tmp = dir.path() / "index.html.tmp";  // written beside it and renamed over it
            std::ofstream(tmp, std::ios::trunc) << text;
            fs::rename(tmp, dir.path() / "index.html");
        }
        ASSERT_EQ(Page(engine, "index"), "[" + text + "]") << "edit " << i;
    }
}

TEST_P(ViewEngineReload, FilesAndFoldersAddedAndRemoved) {
    TempDir dir;
    dir.Write("layouts/main.html", "[{{embed}}]");
    dir.Write("index.html", "index");
    Engine engine(dir.path(), ".html", true, GetParam());
    ASSERT_EQ(Page(engine, "index"), "[index]");
    // Later rounds create the same paths again after their removal, so anything the engine
    // remembers about the deleted folders must not hide the new ones.
    for (int round = 0; round < 3; ++round) {
        // A new folder two levels deep, its file written right after the folder appeared.
        dir.Write("new/deeper/page.html", "deep " + std::to_string(round));
        EXPECT_EQ(Page(engine, "new/deeper/page"), "[deep " + std::to_string(round) + "]");
        // Added to a folder that the engine met only during the previous render, so that folder
        // must by now be checked for changes like the original ones.
        dir.Write("new/deeper/other.html", "other");
        EXPECT_EQ(Page(engine, "new/deeper/other"), "[other]");
        dir.Write("new/deeper/page.html", "edited");
        EXPECT_EQ(Page(engine, "new/deeper/page"), "[edited]");
        fs::remove(dir.path() / "new/deeper/other.html");
        EXPECT_EQ(Page(engine, "new/deeper/other"), "error: render: template new/deeper/other does not exist");
        fs::remove_all(dir.path() / "new");
        EXPECT_EQ(Page(engine, "new/deeper/page"), "error: render: template new/deeper/page does not exist");
        EXPECT_EQ(Page(engine, "index"), "[index]");
    }
    // A folder moved in from outside with its files already in it, then out again.
    TempDir outside;
    outside.Write("moved/page.html", "moved in");
    // The move is one change to the parent directory and nothing is written to the file inside, so
    // the engine has to look into the arriving folder to find page.html.
    fs::rename(outside.path() / "moved", dir.path() / "moved");
    EXPECT_EQ(Page(engine, "moved/page"), "[moved in]");
    // An inotify watch belongs to the inode and follows the folder to its new place, so leaving
    // the tree does not end the watch by itself.
    fs::rename(dir.path() / "moved", outside.path() / "moved");
    EXPECT_EQ(Page(engine, "moved/page"), "error: render: template moved/page does not exist");
    // Changes in a folder that left the tree are not the engine's business any more.
    outside.Write("moved/page.html", "changed outside");
    EXPECT_EQ(Page(engine, "index"), "[index]");
}

TEST_P(ViewEngineReload, BrokenFileFailsEveryRenderUntilFixed) {
    TempDir dir;
    dir.Write("layouts/main.html", "[{{embed}}]");
    dir.Write("index.html", "index");
    dir.Write("sub/other.html", "other");
    Engine engine(dir.path(), ".html", true, GetParam());
    ASSERT_EQ(Page(engine, "index"), "[index]");
    // An end without an open block is a parse error, and the message must name the template that
    // caused it, not the one being rendered.
    dir.Write("sub/other.html", "{{end}}");
    for (int i = 0; i < 5; ++i) EXPECT_NE(Page(engine, "index").find("sub/other"), std::string::npos);
    // Unreadable counts as broken, and readable again as fixed (the mode change is the only event).
    dir.Write("sub/other.html", "other");
    // Root can read a file whatever its mode, so the denied case cannot be produced when the tests
    // run as root.
    if (geteuid() != 0) {
        // Changing the mode leaves the contents, size and modification time as they were, so a
        // check that relies on those alone would miss it.
        fs::permissions(dir.path() / "sub/other.html", fs::perms::none);
        for (int i = 0; i < 3; ++i) EXPECT_NE(Page(engine, "index").find("Permission denied"), std::string::npos);
        fs::permissions(dir.path() / "sub/other.html", fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(Page(engine, "index"), "[index]");
}

TEST_P(ViewEngineReload, DirectoryRemovedRecreatedAndReplaced) {
    TempDir root;
    fs::path views = root.path() / "views";
    // The engine is built before its directory exists, so at this point there is nothing in place
    // that could be watched under that path.
    Engine engine(views, ".html", true, GetParam());
    EXPECT_EQ(Page(engine, "index"), "error: open " + views.string() + ": No such file or directory");
    root.Write("views/layouts/main.html", "[{{embed}}]");
    root.Write("views/index.html", "first");
    EXPECT_EQ(Page(engine, "index"), "[first]");

    fs::remove_all(views);
    EXPECT_EQ(Page(engine, "index"), "error: open " + views.string() + ": No such file or directory");
    root.Write("views/layouts/main.html", "[{{embed}}]");
    root.Write("views/index.html", "second");
    EXPECT_EQ(Page(engine, "index"), "[second]");

    // Renamed away, and a new folder renamed in its place.
    root.Write("next/layouts/main.html", "({{embed}})");
    root.Write("next/index.html", "third");
    // The engine is bound to the path, not to the folder that once had it. Both renames happen
    // between two renders, so the engine meets the finished swap and never sees the path missing.
    // The new layout uses round brackets, which shows that the layout was replaced along with the
    // view.
    fs::rename(views, root.path() / "old");
    fs::rename(root.path() / "next", views);
    EXPECT_EQ(Page(engine, "index"), "(third)");
    root.Write("old/index.html", "not here");  // the old folder is no longer watched for the engine
    EXPECT_EQ(Page(engine, "index"), "(third)");
    // An edit after the swap shows that the engine has moved on to watching the new folder, rather
    // than having parsed it just once.
    root.Write("views/index.html", "fourth");
    EXPECT_EQ(Page(engine, "index"), "(fourth)");
}

TEST_P(ViewEngineReload, ParentFolderReplaced) {
    TempDir root;
    root.Write("app/views/layouts/main.html", "[{{embed}}]");
    root.Write("app/views/index.html", "first");
    // The engine is given app/views, but the test replaces app. Renaming a parent raises no
    // inotify event on the folders below it, so watching the views folder alone would not reveal
    // the swap.
    Engine engine(root.path() / "app/views", ".html", true, GetParam());
    ASSERT_EQ(Page(engine, "index"), "[first]");
    // The second round replaces a parent that itself arrived by rename, so the engine must have
    // begun following the new one after the first swap.
    for (int round = 0; round < 2; ++round) {
        std::string text = "release " + std::to_string(round);
        root.Write("next/views/layouts/main.html", "({{embed}})");
        root.Write("next/views/index.html", text);
        // The round number gives the retired folder a fresh name, since a rename onto a directory
        // that is not empty fails.
        fs::rename(root.path() / "app", root.path() / ("old" + std::to_string(round)));
        fs::rename(root.path() / "next", root.path() / "app");
        EXPECT_EQ(Page(engine, "index"), "(" + text + ")");
        root.Write("app/views/index.html", text + " edited");
        EXPECT_EQ(Page(engine, "index"), "(" + text + " edited)");
    }
}

TEST_P(ViewEngineReload, LinkedDirectoryAndLinkedFile) {
    TempDir root;
    root.Write("v1/layouts/main.html", "[{{embed}}]");
    root.Write("v1/index.html", "one");
    root.Write("v2/layouts/main.html", "({{embed}})");
    root.Write("v2/index.html", "two");
    root.Write("shared/part.html", "shared");
    // The listing of v1 shows a link while the contents live in shared, a folder outside the
    // engine's tree. Changes to the target do not touch v1 itself.
    fs::create_symlink(root.path() / "shared/part.html", root.path() / "v1/part.html");
    fs::path views = root.path() / "views";
    fs::create_directory_symlink(root.path() / "v1", views);
    Engine engine(views, ".html", true, GetParam());
    EXPECT_EQ(Page(engine, "index"), "[one]");
    EXPECT_EQ(Page(engine, "part"), "[shared]");
    // The linked file edited through its own path, outside the tree.
    root.Write("shared/part.html", "edited");
    EXPECT_EQ(Page(engine, "part"), "[edited]");
    // A deploy switches the link to another release at once.
    fs::create_directory_symlink(root.path() / "v2", root.path() / "views.tmp");
    // Rename acts on the link and does not follow it, so views points to v1 until it points to v2,
    // with no moment in between when it is missing.
    fs::rename(root.path() / "views.tmp", views);
    EXPECT_EQ(Page(engine, "index"), "(two)");
    // Only v1 had the part link, so a template left over from the old release would show up here.
    EXPECT_EQ(Page(engine, "part"), "error: render: template part does not exist");
    // The edit goes through the real path of the release, not through views, and still has to be
    // noticed behind the new link.
    root.Write("v2/index.html", "two again");
    EXPECT_EQ(Page(engine, "index"), "(two again)");
}

TEST_P(ViewEngineReload, EveryRenderStartedAfterAnEditSeesIt) {
    TempDir dir;
    dir.Write("layouts/main.html", "[{{embed}}]");
    dir.Write("index.html", "0");
    Engine engine(dir.path(), ".html", true, GetParam());
    ASSERT_EQ(Page(engine, "index"), "[0]");
    constexpr int kEdits = 200;
    std::atomic<int> done{0};  // the last version whose write has returned
    std::atomic<bool> stop{false};
    std::atomic<int> stale{0}, broken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                // Read before the render starts, because that fixes the oldest version the page
                // may show. With before at 41, a page showing 41 or 42 is right and one showing 40
                // is stale; reading it afterwards would count edits made during the render.
                int before = done.load();
                std::string page = Page(engine, "index");
                // Stays at -1 when the page is not in brackets, as with an error string, so
                // failures are counted as broken and not as an old version. For "[137]" the digits
                // between the brackets give 137.
                int shown = -1;
                if (page.size() > 2 && page.front() == '[' && page.back() == ']') {
                    shown = std::atoi(page.substr(1, page.size() - 2).c_str());
                }
                if (shown < 0) {
                    ++broken;
                } else if (shown < before) {
                    ++stale;
                }
            }
        });
    }
    for (int i = 1; i <= kEdits; ++i) {
        // Renamed over the file, so a render never meets a half-written version; the versions
        // grow in size now and then, and keep it mostly.
        fs::path tmp = dir.path() / "index.html.tmp";
        std::ofstream(tmp, std::ios::trunc) << i;
        fs::rename(tmp, dir.path() / "index.html");
        // Stored after the rename has returned, so a thread that reads i knows that version i is
        // already in place. Storing it earlier would make correct renders look stale.
        done.store(i);
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(stale.load(), 0);
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(Page(engine, "index"), "[" + std::to_string(kEdits) + "]");
}

TEST_P(ViewEngineReload, BurstOfChangesLargerThanTheEventQueue) {
    TempDir dir;
    dir.Write("layouts/main.html", "[{{embed}}]");
    dir.Write("index.html", "start");
    Engine engine(dir.path(), ".html", true, GetParam());
    ASSERT_EQ(Page(engine, "index"), "[start]");
    // More events than the kernel queues by default (16384): it drops the rest and says so.
    // Writes to two files in turn, as equal events in a row are merged into one.
    std::ofstream a(dir.path() / "noise-a.txt"), b(dir.path() / "noise-b.txt");
    for (int i = 0; i < 20000; ++i) {
        (i % 2 ? a : b) << 'x' << std::flush;
    }
    // This edit comes when the queue may already be full, so its own event can be among those
    // dropped. The engine has to take the overflow notice as a sign that anything may have
    // changed.
    dir.Write("index.html", "after the burst");
    EXPECT_EQ(Page(engine, "index"), "[after the burst]");
    // A further edit checks that changes are still noticed once the overflow has been dealt with.
    dir.Write("index.html", "and later");
    EXPECT_EQ(Page(engine, "index"), "[and later]");
}

// Runs each case of the suite once per change check. The lambda replaces the default numeric
// suffix, so a failure reads as Both/ViewEngineReload.ParentFolderReplaced/Walk and shows which
// check was in use.
INSTANTIATE_TEST_SUITE_P(Both, ViewEngineReload, ::testing::Values(ChangeCheck::Watch, ChangeCheck::Walk),
                         [](const auto& info) { return info.param == ChangeCheck::Watch ? "Watch" : "Walk"; });

}  // namespace
}  // namespace platform::view
