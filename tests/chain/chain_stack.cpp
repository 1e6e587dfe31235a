/*
 * Runs a server process and a dataset importer against one shared database, and gives tests the
 * means to query both. The first call to Stack::Get creates the database, starts the server with
 * its proxy set to the fake site, then imports the sample files; later calls reuse that stack.
 * Request goes through Get first, so a test may begin with it. Import writes its files to a
 * scratch folder, runs the importer as a child process and hands back its exit status and output.
 */
#include "tests/chain/chain_stack.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/fakesite/pages.hpp"

namespace chaintest {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a child that failed before creating
// its output shows up only in the exit status.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// RunImport runs showdial-datasets --from dir with only DATASOURCE (and PATH) set, in its own
// working directory so that no .env is read, and returns its exit status and output.
std::pair<int, std::string> RunImport(const fs::path& dir, const std::string& dataSource) {
    const fs::path cwd = dir / "cwd";
    fs::create_directories(cwd);
    const fs::path out = cwd / "output.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child leaves through _exit, which skips the exit handlers and stdio buffers copied
        // from the test process. Status 120 means the directory change failed, 121 that execve
        // returned.
        if (::chdir(cwd.c_str()) != 0) ::_exit(120);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        // execve takes arrays of mutable char pointers, so each string needs a named owner that
        // lives until the call.
        std::string source = "DATASOURCE=" + dataSource, path = "PATH=/usr/bin:/bin";
        char* envp[] = {source.data(), path.data(), nullptr};
        std::string binary = SD_DATASETS_BINARY, flag = "--from", folder = dir.string();
        char* argv[] = {binary.data(), flag.data(), folder.data(), nullptr};
        ::execve(binary.c_str(), argv, envp);
        ::_exit(121);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The wait has ended by now, so the output is complete. A child killed by signal 9 is reported
    // as 128 + 9 = 137.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(out)};
}

}  // namespace

fakesite::DatasetFiles ImportedFiles() {
    fakesite::DatasetFiles f;
    f.basics =
        "tconst\ttitleType\tprimaryTitle\toriginalTitle\tisAdult\tstartYear\tendYear\truntimeMinutes\tgenres\n"
        "tt8100001\ttvSeries\tThe \"Imported\" Show\tThe Imported Show\t0\t2015\t2017\t45\tDrama\n"
        "tt8100002\ttvSeries\tSidelined\tSidelined\t0\t2001\t\\N\t30\tComedy\n"
        "tt8100011\ttvEpisode\tArrival\tArrival\t0\t2015\t\\N\t45\tDrama\n"
        "tt8100012\ttvEpisode\tD\xC3\xA9part\tDepart\t0\t2015\t\\N\t45\tDrama\n"
        "tt8100014\ttvEpisode\tFinale\tFinale\t0\t2017\t\\N\t45\tDrama\n"
        "tt8100021\ttvEpisode\tOnly One\tOnly One\t0\t2001\t\\N\t30\tComedy\n";
    // These five rows give the episode count the constructor expects; basics has only four
    // tvEpisode rows, as tt8100013 is left out there.
    f.episodes =
        "tconst\tparentTconst\tseasonNumber\tepisodeNumber\n"
        "tt8100011\ttt8100001\t1\t1\n"
        "tt8100012\ttt8100001\t1\t2\n"
        "tt8100013\ttt8100001\t2\t1\n"
        "tt8100014\ttt8100001\t2\t2\n"
        "tt8100021\ttt8100002\t1\t1\n";
    f.ratings =
        "tconst\taverageRating\tnumVotes\n"
        "tt8100001\t7.9\t5000\n"
        "tt8100011\t7.5\t1200\n"
        "tt8100012\t8.3\t900\n"
        "tt8100013\t6.1\t50\n"
        "tt8100021\t5.0\t10\n";
    return f;
}

Stack& Stack::Get() {
    static Stack stack;
    return stack;
}

Stack::Stack() {
    db_ = sd::testing::PgServer::Get().CreateDatabase();
    showdial::testing::ServerOptions options;
    options.env = {{"DRIVERNAME", "postgres"},
                   {"DATASOURCE", db_.url},
                   {"MIGRATE", "true"},
                   {"HTTP_PROXY", site_.ProxyUrl()},
                   {"GRAPHQL_URL", fakesite::kGraphqlUrl}};
    for (const auto& kv : fakesite::TestEnvironment()) options.env.push_back(kv);
    // Values inherited from the calling shell could send requests past the fake site or replace
    // the defaults the tests run with.
    options.unsetEnv = {"NO_PROXY",       "no_proxy",          "HTTPS_PROXY",        "https_proxy",
                        "ALL_PROXY",      "all_proxy",         "http_proxy",         "EPISODE_SOURCES",
                        "DATASETS_EVERY", "CRAWL_MAX_SEASONS", "CRAWL_MAX_EPISODES", "CRAWL_MAX_TIME",
                        "REFRESH_AFTER",  "CRAWL_USER_AGENT"};
    auto started = showdial::testing::ServerProcess::Start(std::move(options));
    if (!started) {
        ADD_FAILURE() << "cannot start the server: " << started.error().message;
        std::abort();
    }
    server_ = std::move(*started);

    // The server has migrated the schema; the import fills the datasets tables it made.
    const auto [status, output] = Import(ImportedFiles());
    // The counts are checked besides the status, so changing the number of series or episodes in
    // ImportedFiles means changing this text too.
    if (status != 0 || output.find("imported 2 series and 5 episodes") == std::string::npos) {
        ADD_FAILURE() << "the import failed (status " << status << "):\n" << output;
        std::abort();
    }
}

Stack::ImportRun Stack::Import(const fakesite::DatasetFiles& files) {
    // The process id keeps parallel test processes apart, but two imports within one process share
    // the folder and must not overlap.
    const fs::path dir = fs::temp_directory_path() / ("sd-chain-files-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fakesite::WriteDatasets(dir, files);
    auto [status, output] = RunImport(dir, db_.url);
    fs::remove_all(dir);
    return {status, std::move(output)};
}

std::vector<std::string> Stack::LogLines(const std::vector<std::string>& needles) const {
    return server_->StderrLinesWith(needles);
}

std::size_t Stack::RemoteRequestsFor(const std::string& needle) const {
    std::size_t n = 0;
    for (const auto& r : site_.Requests()) {
        // The comparison adds 0 or 1, so a request matching in both URL and body counts once.
        // Matching is by substring: "tt810001" would also count requests for tt8100011.
        n += r.url.find(needle) != std::string::npos || r.body.find(needle) != std::string::npos;
    }
    return n;
}

HttpResponse Request(const std::string& method, const std::string& target, const std::string& headers) {
    Stack::Get();
    auto r = showdial::testing::Fetch(method, target, headers);
    if (!r) {
        ADD_FAILURE() << method << " " << target << ": " << r.error().message;
        return {};
    }
    return *r;
}

std::string Gunzip(const std::string& body) {
    struct Free {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    std::unique_ptr<libdeflate_decompressor, Free> d(libdeflate_alloc_decompressor());
    // A first guess at the inflated size: a 1,000-byte body gets 24,096 bytes. Each retry inflates
    // from the start into a buffer four times larger, so the sixth and last attempt has 1,024
    // times the first size.
    std::string out(body.size() * 20 + 4096, '\0');
    for (int attempt = 0; attempt < 6; ++attempt) {
        std::size_t n = 0;
        const auto result = libdeflate_gzip_decompress(d.get(), body.data(), body.size(), out.data(), out.size(), &n);
        if (result == LIBDEFLATE_SUCCESS) {
            out.resize(n);
            return out;
        }
        // Only a short buffer is worth another attempt; other errors concern the data itself.
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE) break;
        out.resize(out.size() * 4);
    }
    ADD_FAILURE() << "the body does not inflate as gzip";
    return {};
}

}  // namespace chaintest
