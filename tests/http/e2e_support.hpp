// Shared pieces of the HTTP e2e tests: starting the server with given views, small views
// directories written by a test, and request builders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "tests/support/pg/pg_harness.hpp"
#include "tests/support/server/server_harness.hpp"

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

// WithDatabase gives the server a data source (the server pings its database at start): one
// database of the test PostgreSQL per test process, unless the test set DATASOURCE itself.
inline ServerOptions WithDatabase(ServerOptions options) {
    for (const auto& [key, value] : options.env) {
        if (key == "DATASOURCE") return options;
    }
    static const std::string kDataSource = sd::testing::PgServer::Get().CreateDatabase().url;
    options.env.emplace_back("DATASOURCE", kDataSource);
    return options;
}

inline std::unique_ptr<ServerProcess> MustStart(ServerOptions options = {}) {
    options = WithDatabase(std::move(options));
    auto server = ServerProcess::Start(std::move(options));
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
    static inline std::unique_ptr<ServerProcess> server_;
};

inline HttpResponse MustFetch(std::string_view method, std::string_view target, std::string_view headers = {},
                              std::string_view body = {}) {
    auto r = Fetch(method, target, headers, body);
    if (!r) {
        ADD_FAILURE() << method << " " << target << ": " << r.error().message;
        return {};
    }
    return *r;
}

// A request whose request line and headers (final CRLF included) take exactly `size` bytes.
inline std::string RequestOfHeaderSize(std::size_t size) {
    const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'a') + end;
}

}  // namespace showdial::testing
