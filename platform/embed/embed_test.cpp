/*
 * Checks the tree from two sides: a generated table compared with the source files on disk, and a
 * small table written by hand whose listings can be worked out on paper. The generated fixtures
 * sit under "fixtures/tree", while their sources are read from the testdata folder, so the same
 * relative name is used with two prefixes. Lookup failures are compared by their full message
 * text, so rewording an error breaks these tests.
 */
#include "platform/embed/embed.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

std::span<const platform::embed::File> EmbeddedTestTree();

namespace platform::embed {
namespace {

std::string ReadDisk(const std::string& rel) {
    // Binary mode keeps the stream from translating line endings, which the byte-for-byte
    // comparison of crlf.sql depends on.
    std::ifstream in(std::string(SD_SOURCE_DIR) + "/platform/embed/testdata/tree/" + rel, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> Names(const std::vector<DirEntry>& entries) {
    std::vector<std::string> names;
    // The added slash folds the isDir flag into the name, so one vector comparison checks order,
    // names and kinds together.
    for (const auto& e : entries) names.push_back(e.name + (e.isDir ? "/" : ""));
    return names;
}

TEST(EmbeddedTree, EveryFileMatchesItsSourceByteForByte) {
    Tree tree(EmbeddedTestTree());
    for (const char* rel : {"hello.txt", "crlf.sql", "empty.txt", "sub/binary.bin", "sub/deeper/x.txt"}) {
        auto data = tree.ReadFile(std::string("fixtures/tree/") + rel);
        ASSERT_TRUE(data.has_value()) << rel << ": " << data.error().message;
        EXPECT_EQ(std::string(*data), ReadDisk(rel)) << rel;
    }
    // These two expectations do not go through the disk helper, so they hold the embedded size and
    // the carriage returns to fixed values.
    EXPECT_EQ(tree.ReadFile("fixtures/tree/sub/binary.bin")->size(), 768u);
    EXPECT_EQ(std::string(*tree.ReadFile("fixtures/tree/crlf.sql")), "line one\r\nline two\r\n");
}

TEST(EmbeddedTree, DirectoriesListSortedWithSubdirectoriesMarked) {
    Tree tree(EmbeddedTestTree());
    struct Case {
        std::string dir;
        std::vector<std::string> names;
    };
    // The first two rows are both spellings of the root, and the rows with a trailing or doubled
    // slash must list the same as the plain path would.
    std::vector<Case> cases = {
        {".", {"fixtures/"}},
        {"", {"fixtures/"}},
        {"fixtures", {"tree/"}},
        {"fixtures/tree", {"crlf.sql", "empty.txt", "hello.txt", "sub/"}},
        {"fixtures/tree/", {"crlf.sql", "empty.txt", "hello.txt", "sub/"}},
        {"fixtures//tree/sub", {"binary.bin", "deeper/"}},
        {"fixtures/tree/sub/deeper", {"x.txt"}},
    };
    for (const auto& c : cases) {
        auto entries = tree.ReadDir(c.dir);
        ASSERT_TRUE(entries.has_value()) << c.dir << ": " << entries.error().message;
        EXPECT_EQ(Names(*entries), c.names) << c.dir;
    }
}

TEST(EmbeddedTree, MissingAndWrongKindPathsFailClearly) {
    Tree tree(EmbeddedTestTree());
    struct Case {
        bool dir;
        std::string path;
        std::string message;
    };
    std::vector<Case> cases = {
        {true, "fixtures/none", "open fixtures/none: file does not exist"},
        {true, "fixtures/tree/hello.txt", "open fixtures/tree/hello.txt: not a directory"},
        {true, "/fixtures", "open /fixtures: invalid argument"},
        {false, "fixtures/tree/missing.txt", "open fixtures/tree/missing.txt: file does not exist"},
        {false, "fixtures/tree/sub", "read fixtures/tree/sub: is a directory"},
        {false, "fixtures/tree/../tree/hello.txt", "open fixtures/tree/../tree/hello.txt: invalid argument"},
        {false, "hello.txt", "open hello.txt: file does not exist"},
    };
    for (const auto& c : cases) {
        // Each case must be a failing lookup, because error() may only be called on a result that
        // holds no value.
        std::string message = c.dir ? tree.ReadDir(c.path).error().message : tree.ReadFile(c.path).error().message;
        EXPECT_EQ(message, c.message) << c.path;
    }
}

TEST(EmbeddedTree, BuildsFromAHandMadeTable) {
    // The order of the table matters to the coverage: the first file creates "a/b" and "a", the
    // second lands in an existing "a", and the third creates "a/b/c" and stops climbing at the
    // existing "a/b".
    static constexpr File files[] = {{"a/b/one.sql", "1"}, {"a/two.sql", "22"}, {"a/b/c/three.sql", "333"}};
    Tree tree(files);
    EXPECT_EQ(Names(*tree.ReadDir("a")), (std::vector<std::string>{"b/", "two.sql"}));
    EXPECT_EQ(Names(*tree.ReadDir("a/b")), (std::vector<std::string>{"c/", "one.sql"}));
    EXPECT_EQ(*tree.ReadFile("a/b/c/three.sql"), "333");
    EXPECT_FALSE(Tree().ReadFile("a/two.sql").has_value());
    // ReadDir returns its entries by value, so the result stays valid after the temporary tree is
    // gone.
    auto root = Tree().ReadDir(".");
    ASSERT_TRUE(root.has_value());
    EXPECT_TRUE(root->empty());
}

}  // namespace
}  // namespace platform::embed
