// Shared pieces of the HTTP e2e tests: starting a stack with given views or settings, small views
// directories written by a test, and request builders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "tests/support/server/stack.hpp"

namespace showdial::testing {

// TempViews is a views directory built by a test: file name (relative, with .html) -> text.
class TempViews {
public:
    explicit TempViews(const std::map<std::string, std::string>& files) {
        std::string pattern = (std::filesystem::temp_directory_path() / "showdial-views-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        for (const auto& [name, text] : files) {
            const auto path = dir_ / name;
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << text;
        }
    }
    ~TempViews() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// WithoutMigration: the HTTP tests' servers only ping their database at start, so nothing is
// migrated.
inline StackOptions WithoutMigration(StackOptions options) {
    options.migrate = false;
    return options;
}

inline std::unique_ptr<Stack> MustStart(StackOptions options = {}) {
    auto server = Stack::Start(WithoutMigration(std::move(options)));
    if (!server) {
        ADD_FAILURE() << "cannot start the server: " << server.error().message;
        return nullptr;
    }
    return std::move(*server);
}

// SharedServerTest starts one server for a whole suite; its tests skip when the server did not
// start (the start failure itself is reported once).
class SharedServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = MustStart(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        if (server_ == nullptr) GTEST_SKIP() << "server did not start";
    }
    static inline std::unique_ptr<Stack> server_;
};

// A request whose request line and headers (final CRLF included) take exactly `size` bytes.
inline std::string RequestOfHeaderSize(std::size_t size) {
    const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'a') + end;
}

}  // namespace showdial::testing
