#include "basekit/app/env_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

namespace basekit::app {
namespace {

namespace fs = std::filesystem;

class EnvFileTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("envfile-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& contents) {
        std::string path = (dir_ / ".env").string();
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    fs::path dir_;
};

std::optional<std::string> Get(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST_F(EnvFileTest, FileContentsToVariables) {
    struct Case {
        std::string name;
        std::string contents;
        std::map<std::string, std::optional<std::string>> expected;  // nullopt: must stay unset
    };
    const std::string line65535 = "SDT_LONG=" + std::string(65535 - 9, 'x');
    const Case cases[] = {
        {"LF lines", "SDT_A=1\nSDT_B=two\n", {{"SDT_A", "1"}, {"SDT_B", "two"}}},
        {"CR LF lines give the same", "SDT_A=1\r\nSDT_B=two\r\n", {{"SDT_A", "1"}, {"SDT_B", "two"}}},
        {"last line without LF", "SDT_A=1\nSDT_B=2", {{"SDT_A", "1"}, {"SDT_B", "2"}}},
        {"blanks and tabs trimmed", "  SDT_A \t=\t  spaced value  \n", {{"SDT_A", "spaced value"}}},
        {"unicode white space trimmed", "\u3000SDT_A\u00a0=\u2003v\u0085\n", {{"SDT_A", "v"}}},
        {"inner '=' kept", "SDT_DSN=postgres://u:p@h/db?sslmode=disable&a=b\n",
         {{"SDT_DSN", "postgres://u:p@h/db?sslmode=disable&a=b"}}},
        {"comment only at byte 0", "#SDT_A=1\n #SDT_B=2\n", {{"SDT_A", std::nullopt}, {" #SDT_B", std::nullopt},
                                                            {"#SDT_B", "2"}}},
        {"later line wins", "SDT_A=first\nSDT_A=second\n", {{"SDT_A", "second"}}},
        {"quotes kept", "SDT_A=\"quoted\"\nSDT_B='single'\n", {{"SDT_A", "\"quoted\""}, {"SDT_B", "'single'"}}},
        {"no comment after a value", "SDT_A=v # not a comment\n", {{"SDT_A", "v # not a comment"}}},
        {"export is part of the name", "export SDT_A=1\n", {{"SDT_A", std::nullopt}, {"export SDT_A", "1"}}},
        {"line without '=' and leading '=' skipped", "SDT_NOEQ\n=value\nSDT_A=1\n",
         {{"SDT_NOEQ", std::nullopt}, {"SDT_A", "1"}}},
        {"empty lines skipped", "\n\r\n\nSDT_A=1\n\n", {{"SDT_A", "1"}}},
        {"a 65535-byte line is read", line65535 + "\nSDT_AFTER=1\n",
         {{"SDT_LONG", std::string(65535 - 9, 'x')}, {"SDT_AFTER", "1"}}},
        {"CR-only file is one line", "SDT_A=1\rSDT_B=2\rSDT_C=3\r", {{"SDT_A", "1\rSDT_B=2\rSDT_C=3"},
                                                                   {"SDT_B", std::nullopt}}},
        {"CR-only file starting with '#'", "#x\rSDT_A=1\r", {{"SDT_A", std::nullopt}}},
        {"byte-order mark belongs to the first name", "\xEF\xBB\xBFSDT_A=1\n",
         {{"SDT_A", std::nullopt}, {"\xEF\xBB\xBFSDT_A", "1"}}},
        {"byte-order mark makes '#' no comment", "\xEF\xBB\xBF#SDT_A=1\n", {{"\xEF\xBB\xBF#SDT_A", "1"}}},
        {"NUL in a value is passed over", std::string("SDT_A=a\0b\nSDT_B=2\n", 18),
         {{"SDT_A", std::nullopt}, {"SDT_B", "2"}}},
    };
    for (const Case& c : cases) {
        for (const auto& [name, _] : c.expected) ::unsetenv(name.c_str());
        auto result = loadEnvFile(Write(c.contents));
        EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
        for (const auto& [name, value] : c.expected) EXPECT_EQ(Get(name), value) << c.name << " / " << name;
        for (const auto& [name, _] : c.expected) ::unsetenv(name.c_str());
    }
}

TEST_F(EnvFileTest, EmptyValueReplacesTheProcessValue) {
    ::setenv("SDT_REPLACED", "from process", 1);
    ::setenv("SDT_KEPT", "from process", 1);
    ASSERT_TRUE(loadEnvFile(Write("SDT_REPLACED=\n")));
    EXPECT_EQ(Get("SDT_REPLACED"), "");
    EXPECT_EQ(Get("SDT_KEPT"), "from process");
}

TEST_F(EnvFileTest, TooLongLineStopsWithEarlierLinesApplied) {
    ::unsetenv("SDT_BEFORE");
    ::unsetenv("SDT_LONG");
    ::unsetenv("SDT_AFTER");
    std::string tooLong = "SDT_LONG=" + std::string(65536 - 9, 'x');
    auto result = loadEnvFile(Write("SDT_BEFORE=1\n" + tooLong + "\nSDT_AFTER=1\n"));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("too long"), std::string::npos) << result.error().message;
    EXPECT_EQ(Get("SDT_BEFORE"), "1");
    EXPECT_EQ(Get("SDT_LONG"), std::nullopt);
    EXPECT_EQ(Get("SDT_AFTER"), std::nullopt);

    // The last line without LF is under the same limit.
    EXPECT_FALSE(loadEnvFile(Write(tooLong)).has_value());
    EXPECT_TRUE(loadEnvFile(Write("SDT_LONG=" + std::string(65535 - 9, 'y'))).has_value());
    EXPECT_EQ(Get("SDT_LONG"), std::string(65535 - 9, 'y'));
    ::unsetenv("SDT_BEFORE");
    ::unsetenv("SDT_LONG");
}

TEST_F(EnvFileTest, LinesAcrossManyBufferFillsAreAllRead) {
    // Short lines of varying length put line ends at every offset of the reader's 64 KiB buffer;
    // a line of the largest length then starts part-way through a fill and must still fit.
    std::string contents;
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 0; i < 4000; ++i) {
        std::string name = "SDT_MANY_" + std::to_string(i);
        std::string value(static_cast<size_t>(i % 61), static_cast<char>('a' + i % 26));
        contents += name + "=" + value + (i % 3 == 0 ? "\r\n" : "\n");
        expected.emplace_back(name, value);
    }
    const std::string longValue(65535 - std::string("SDT_MANY_LONG=").size(), 'z');
    contents += "SDT_MANY_LONG=" + longValue + "\nSDT_MANY_LAST=end";
    expected.emplace_back("SDT_MANY_LONG", longValue);
    expected.emplace_back("SDT_MANY_LAST", "end");

    for (const auto& [name, _] : expected) ::unsetenv(name.c_str());
    auto result = loadEnvFile(Write(contents));
    EXPECT_TRUE(result.has_value()) << result.error().message;
    for (const auto& [name, value] : expected) EXPECT_EQ(Get(name), value) << name;
    for (const auto& [name, _] : expected) ::unsetenv(name.c_str());
}

TEST_F(EnvFileTest, MissingFileAndDirectoryAreErrors) {
    std::string missing = (dir_ / "absent.env").string();
    auto result = loadEnvFile(missing);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "open " + missing + ": No such file or directory");

    auto directory = loadEnvFile(dir_.string());
    ASSERT_FALSE(directory.has_value());
    EXPECT_NE(directory.error().message.find(dir_.string()), std::string::npos);
    EXPECT_NE(directory.error().message.find("Is a directory"), std::string::npos) << directory.error().message;
}

}  // namespace
}  // namespace basekit::app
