// Stack is what an end-to-end test runs against, the one way every such test starts a server: a
// database of its own (in the test harness's PostgreSQL, or one the test names), the fake remote
// site reached through HTTP_PROXY (with the GraphQL endpoint on it when asked), optionally the
// imported datasets (a series table written before the start, or daily files imported by
// showdial-datasets after the server migrated the schema), and the built server itself.
//
// The server's environment is only what the stack sets (database, proxy, the crawl's selectors)
// and the test's settings, over the few basics ServerProcess passes on: nothing exported in the
// shell that runs the tests reaches it.
//
// A test process usually starts one stack for all its tests (see StartOrAbort), and its tests
// use their own show ids so they do not see each other's rows or pages.
#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.hpp"
#include "tests/support/datasets/series_fixture.hpp"
#include "tests/support/fakesite/datasets.hpp"
#include "tests/support/fakesite/fake_site.hpp"
#include "tests/support/fakesite/graphql.hpp"
#include "tests/support/pg/pg_harness.hpp"
#include "tests/support/server/server_harness.hpp"

namespace showdial::testing {

using Settings = std::vector<std::pair<std::string, std::string>>;

struct StackOptions {
    // The server's settings (EPISODE_SOURCES, REFRESH_AFTER, HTTP_*...); they win over the
    // stack's own.
    Settings settings{};
    // The fake GraphQL endpoint on the site, and GRAPHQL_URL pointed at it.
    bool graphql = false;
    // Rows of the datasets' series table, made in the database before the server starts.
    std::vector<sdtest::SeriesRow> series{};
    // Daily files imported by showdial-datasets --from once the server has migrated the schema;
    // the stack does not start when the import fails.
    std::optional<fakesite::DatasetFiles> imported{};
    // The data source; empty means a new database in the test harness's PostgreSQL.
    std::string dataSource{};
    bool migrate = true;
    // Passed to ServerProcess as they are.
    std::optional<std::filesystem::path> views{};
    std::shared_ptr<PortLock> lock{};
    std::optional<unsigned long> openFileLimit{};
    bool waitUntilReady = true;
};

class Stack {
public:
    static platform::Result<std::unique_ptr<Stack>> Start(StackOptions options);
    ~Stack();
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    fakesite::FakeSite& site() { return *site_; }
    // The GraphQL endpoint; only with StackOptions::graphql.
    fakesite::FakeGraphql& api() { return *api_; }
    ServerProcess& server() { return *server_; }

    // The database: its name in the harness's PostgreSQL (empty for a data source of the test's).
    const std::string& db() const { return db_.name; }
    std::string Scalar(const std::string& sql);
    // ScalarSettled is Scalar once it gives `want`, or its last value after five seconds: for what
    // the server writes behind (popularity, every POPULARITY_FLUSH).
    std::string ScalarSettled(const std::string& sql, const std::string& want);
    void Exec(const std::string& sql);
    std::vector<sd::testing::SqlRow> Query(const std::string& sql);

    // LogLines gives the server's log lines (standard error) that hold the needle, or every one of
    // the needles.
    std::vector<std::string> LogLines(const std::string& needle) const;
    std::vector<std::string> LogLines(const std::vector<std::string>& needles) const;
    // (Taken as a list of needles, not as the two iterators of one string.)
    std::vector<std::string> LogLines(std::initializer_list<std::string> needles) const {
        return LogLines(std::vector<std::string>(needles));
    }
    // RequestsFor counts the requests the fake site received (pages and GraphQL alike) whose URL
    // or body holds `needle`.
    std::size_t RequestsFor(const std::string& needle) const;

    // Import runs showdial-datasets --from a folder holding these files, into the stack's
    // database, with nothing in its environment but DATASOURCE and PATH.
    struct ImportRun {
        int status;
        std::string output;
    };
    ImportRun Import(const fakesite::DatasetFiles& files) const;
    // The output of the import of StackOptions::imported.
    const std::string& ImportOutput() const { return importOutput_; }

    // The server process's own, for tests that watch the process.
    std::string Stdout() const { return server_->Stdout(); }
    std::string Stderr() const { return server_->Stderr(); }
    pid_t Pid() const { return server_->Pid(); }
    const std::filesystem::path& WorkDir() const { return server_->WorkDir(); }
    int Stop() { return server_->Stop(); }
    std::optional<int> WaitExit(std::chrono::seconds timeout) { return server_->WaitExit(timeout); }

private:
    Stack();
    std::unique_ptr<fakesite::FakeSite> site_;
    std::unique_ptr<fakesite::FakeGraphql> api_;
    sd::testing::TestDatabase db_;
    std::string dataSource_;
    std::string importOutput_;
    std::unique_ptr<ServerProcess> server_;
};

// StartOrAbort starts a stack that the whole test process relies on: one that cannot start fails
// the calling test and ends the process, since no test after it could run.
std::unique_ptr<Stack> StartOrAbort(StackOptions options);

// A browser's Accept header line, and one of a client that takes anything.
inline constexpr const char* kBrowserAccept =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n";
inline constexpr const char* kAnyAccept = "Accept: */*\r\n";

// MustFetch sends one request on a new connection ("Connection: close"); a transport failure fails
// the test and gives an empty answer.
HttpResponse MustFetch(std::string_view method, std::string_view target, std::string_view headers = {},
                       std::string_view body = {});

}  // namespace showdial::testing
