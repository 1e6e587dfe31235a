// Stack: see stack.hpp.
#include "tests/support/server/stack.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/fakesite/pages.hpp"

namespace showdial::testing {
namespace {

namespace fs = std::filesystem;

// Brings up and tears down the surroundings of an end-to-end test: fake site, database, server
// process and optional dataset import. Start builds a Stack step by step and hands it over only
// when each requested step has worked; an early return destroys the half-built one. The SQL
// helpers go by db_.name, while the server and the import connect through dataSource_. RunImport
// does the fork and exec for Import, which wraps it in a temporary folder.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// RunImport runs showdial-datasets --from dir in a working directory of its own (so that no .env
// is read), with only DATASOURCE and PATH set, and returns its exit status and output.
Stack::ImportRun RunImport(const fs::path& dir, const std::string& dataSource) {
    const fs::path cwd = dir / "cwd";
    fs::create_directories(cwd);
    const std::string out = (cwd / "output.txt").string();
    // These strings are named locals because execve takes arrays of mutable char pointers; they
    // must stay alive and unchanged until the child has called it.
    std::string source = "DATASOURCE=" + dataSource, path = "PATH=/usr/bin:/bin";
    char* envp[] = {source.data(), path.data(), nullptr};
    std::string binary = SD_DATASETS_BINARY, flag = "--from", folder = dir.string();
    char* argv[] = {binary.data(), flag.data(), folder.data(), nullptr};
    // Paths, arguments and environment are all built before the fork, so the child allocates
    // nothing and makes only system calls.
    const pid_t pid = ::fork();
    if (pid < 0) return {-1, "fork failed"};
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Both output streams go to the one file, so messages keep their order. The child leaves
        // through _exit, which skips the test process's exit handlers and buffered output: 120
        // means this setup failed, 121 that execve did.
        if (::chdir(cwd.c_str()) != 0 || fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(120);
        ::execve(binary.c_str(), argv, envp);
        ::_exit(121);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A signal death is folded into the status as a shell does: killed by signal 9 gives 128 + 9 =
    // 137. So zero means only a normal, successful exit.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(out)};
}

bool Named(const Settings& settings, std::string_view key) {
    for (const auto& [name, value] : settings) {
        if (name == key) return true;
    }
    return false;
}

}  // namespace

Stack::Stack() : site_(std::make_unique<fakesite::FakeSite>()) {}

Stack::~Stack() {
    // The server goes first: it must not ask the site or the database while they stop.
    server_.reset();
    // The endpoint was built on *site_, so it goes before the site, which is left to member
    // destruction.
    api_.reset();
}

platform::Result<std::unique_ptr<Stack>> Stack::Start(StackOptions options) {
    std::unique_ptr<Stack> stack(new Stack());
    if (options.graphql) stack->api_ = std::make_unique<fakesite::FakeGraphql>(*stack->site_);
    if (options.dataSource.empty()) {
        stack->db_ = sd::testing::PgServer::Get().CreateDatabase();
        stack->dataSource_ = stack->db_.url;
    } else {
        stack->dataSource_ = options.dataSource;
    }
    if (!options.series.empty()) {
        // With a data source of the test's, db_ stays empty, and Exec would have no database name
        // to work on.
        if (stack->db_.name.empty()) return platform::Fail("a series table needs a database of the stack's own");
        stack->Exec(sdtest::kSeriesTableDdl);
        stack->Exec(sdtest::InsertSeries(options.series));
    }

    // The stack's own settings first; a test's setting of the same name replaces it.
    const std::string proxy = stack->site_->ProxyUrl();
    Settings own = {{"DRIVERNAME", "postgres"}, {"DATASOURCE", stack->dataSource_},
                    {"MIGRATE", options.migrate ? "true" : "false"}, {"HTTP_PROXY", proxy}, {"http_proxy", proxy}};
    if (options.graphql) own.emplace_back("GRAPHQL_URL", fakesite::kGraphqlUrl);
    for (const auto& kv : fakesite::TestEnvironment()) own.push_back(kv);
    ServerOptions server{.views = std::move(options.views),
                         .lock = std::move(options.lock),
                         .openFileLimit = options.openFileLimit,
                         .waitUntilReady = options.waitUntilReady};
    for (auto& kv : own) {
        // An own setting is dropped, not overridden later, so a test's MIGRATE=false leaves a
        // single MIGRATE entry in the list.
        if (!Named(options.settings, kv.first)) server.env.push_back(std::move(kv));
    }
    // Moved only now, since Named reads these names in the loop above.
    for (auto& kv : options.settings) server.env.push_back(std::move(kv));

    auto started = ServerProcess::Start(std::move(server));
    if (!started) return std::unexpected(started.error());
    stack->server_ = std::move(*started);

    if (options.imported) {
        // The server has migrated the schema; the import fills the datasets tables it made.
        const ImportRun run = stack->Import(*options.imported);
        if (run.status != 0) {
            return platform::Fail("the import failed (status " + std::to_string(run.status) + "):\n" + run.output);
        }
        stack->importOutput_ = run.output;
    }
    return stack;
}

std::string Stack::Scalar(const std::string& sql) { return sd::testing::PgServer::Get().Scalar(db_.name, sql); }

// Queries at least once, then every 20 ms until the text matches exactly. On timeout the last
// value comes back, so the caller's own check reports the difference.
std::string Stack::ScalarSettled(const std::string& sql, const std::string& want) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string got = Scalar(sql);
    while (got != want && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        got = Scalar(sql);
    }
    return got;
}
void Stack::Exec(const std::string& sql) { sd::testing::PgServer::Get().Exec(db_.name, sql); }
std::vector<sd::testing::SqlRow> Stack::Query(const std::string& sql) {
    return sd::testing::PgServer::Get().Query(db_.name, sql);
}

std::vector<std::string> Stack::LogLines(const std::string& needle) const { return server_->StderrLinesWith({needle}); }
std::vector<std::string> Stack::LogLines(const std::vector<std::string>& needles) const {
    return server_->StderrLinesWith(needles);
}

std::size_t Stack::RequestsFor(const std::string& needle) const {
    std::size_t n = 0;
    for (const auto& r : site_->Requests()) {
        // The conditional covers the whole "or", so a request matching in both URL and body counts
        // once.
        n += r.url.find(needle) != std::string::npos || r.body.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
}

Stack::ImportRun Stack::Import(const fakesite::DatasetFiles& files) const {
    std::string pattern = (fs::temp_directory_path() / "sd-stack-files-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in pattern, which is why the path is taken from
    // it afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) return {-1, "mkdtemp failed"};
    const fs::path dir = pattern;
    fakesite::WriteDatasets(dir, files);
    ImportRun run = RunImport(dir, dataSource_);
    std::error_code ec;
    // The output file lies inside this folder, but run already holds its text. The error_code
    // overload keeps a failed cleanup from throwing the result away.
    fs::remove_all(dir, ec);
    return run;
}

std::unique_ptr<Stack> StartOrAbort(StackOptions options) {
    auto started = Stack::Start(std::move(options));
    if (!started) {
        ADD_FAILURE() << "cannot start the test stack: " << started.error().message;
        std::abort();
    }
    return std::move(*started);
}

HttpResponse MustFetch(std::string_view method, std::string_view target, std::string_view headers,
                       std::string_view body) {
    auto r = Fetch(method, target, headers, body);
    if (!r) {
        // ADD_FAILURE does not stop the test, so the caller carries on with a default
        // HttpResponse.
        ADD_FAILURE() << method << " " << target << ": " << r.error().message;
        return {};
    }
    return *r;
}

}  // namespace showdial::testing
