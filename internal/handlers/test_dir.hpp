// What the handlers' tests over files share: a directory of their own to write files in, and for
// the static routes' tests the routes of a list by path and a GET of one of them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/context.hpp"

namespace showdial::handlers::testdir {

using RouteMap = std::map<std::string, platform::http::Handler>;

inline std::string Header(const platform::http::Context& c, std::string_view name) {
    for (const auto& [k, v] : c.response().headers) {
        if (k == name) return v;
    }
    return "";
}

inline RouteMap ByPath(std::vector<std::pair<std::string, platform::http::Handler>> routes) {
    RouteMap out;
    for (auto& [path, handler] : routes) out[path] = std::move(handler);
    return out;
}

// Get answers GET `path` with its route, which must be there.
inline std::unique_ptr<platform::http::Context> Get(RouteMap& routes, const std::string& path,
                                                    std::vector<platform::http::Header> headers = {}) {
    auto c = std::make_unique<platform::http::Context>(platform::http::Request{"GET", path, std::move(headers), {}});
    EXPECT_EQ(routes.count(path), 1u) << path;
    if (routes.count(path)) {
        EXPECT_TRUE(routes.at(path)(*c));
    }
    return c;
}

// TempDirTest makes a new directory for each test and removes it afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "showdial-handlers-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Write writes a file at `name` (a path below the directory), making its folders.
    void Write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::filesystem::path dir_;
};

}  // namespace showdial::handlers::testdir
