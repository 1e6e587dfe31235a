// showdial-datasets as a user runs it: where DATASOURCE comes from, what each exit status means,
// and an import killed during its COPY, which must leave the last import serving.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/datasets/importer.hpp"
#include "platform/pg/conn.hpp"
#include "platform/pg/context.hpp"
#include "platform/pg/pool.hpp"
#include "platform/pg/result.hpp"
#include "platform/pg/tx.hpp"
#include "platform/pg/types.hpp"
#include "tests/support/fakesite/datasets.hpp"
#include "tests/datasets/command_run.hpp"
#include "tests/support/pg/pg_harness.hpp"

namespace {

using ::testing::HasSubstr;
using namespace sd::datasets_command;

// Each case starts the real process once, while the dataset files are written a single time before
// the loop. A second run on the same database therefore finds nothing new.
TEST(DatasetsCommand, DataSourceFromTheEnvironmentOrDotEnvAndTheExitStatuses) {
    auto& pg = sd::testing::PgServer::Get();
    const fs::path files = TempDir("files");
    fakesite::WriteDatasets(files, fakesite::TrapFixture());
    const std::vector<std::string> from = {"--from", files.string()};

    struct Case {
        std::string name;
        bool envUrl;         // DATASOURCE in the environment
        std::string dotEnv;  // DATASOURCE line in .env ("" = no .env)
        std::vector<std::string> args;
        // 0 covers an import, an unchanged import and the help text; 1 a failed import; 2 a
        // missing DATASOURCE or an unknown flag. Status 3 needs a held lock and is tested after
        // the table.
        int status;
        std::string says;
    };
    auto db = MigratedDatabase();
    // A second, still empty database lets the .env case report a full import; on db it would find
    // the files already imported.
    auto db2 = MigratedDatabase();
    // Order matters: "environment again" relies on the case before it having filled db. In ".env
    // over the environment" the environment names a working database, so the failure shows that
    // .env wins.
    const std::vector<Case> cases = {
        {"environment", true, "", from, 0, "imported 4 series, 6 episodes and 6 ratings"},
        {"environment again", true, "", from, 0, "nothing changed"},
        {".env", false, "DATASOURCE=" + db2.url, from, 0, "imported 4 series, 6 episodes and 6 ratings"},
        {".env over the environment", true, "DATASOURCE=postgres://nobody@127.0.0.1:1/none", from, 1, "import failed"},
        {"neither", false, "", from, 2, "DATASOURCE is not set"},
        {"unknown flag", true, "", {"--frm", "x"}, 2, "unknown argument --frm"},
        {"missing folder", true, "", {"--from", "/nonexistent/dir"}, 1, "/nonexistent/dir/title.basics.tsv.gz"},
        {"help", false, "", {"--help"}, 0, "Exit status:"},
    };
    for (const Case& c : cases) {
        const fs::path cwd = TempDir("cwd");
        if (!c.dotEnv.empty()) std::ofstream(cwd / ".env") << "# settings\n" << c.dotEnv << "\n";
        // Spawn adds only PATH to this list, so a DATASOURCE set for the test process itself
        // cannot reach the "neither" case.
        Env env;
        if (c.envUrl) env.push_back("DATASOURCE=" + db.url);
        Outcome run = RunCommand(cwd, env, c.args);
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.output;
        EXPECT_THAT(run.output, HasSubstr(c.says)) << c.name;
        fs::remove_all(cwd);
    }
    EXPECT_EQ(pg.Scalar(db2.name, "SELECT count(*) FROM imdb_episodes"), "6");

    // Another import holding the lock: status 3 and nothing done.
    auto conn = platform::pg::Conn::Connect({}, db.url);
    ASSERT_TRUE(conn);
    // An advisory lock taken this way belongs to the session, so it outlives the statement and is
    // held while conn stays open, through the run below.
    ASSERT_TRUE((*conn)->Exec({}, "SELECT pg_advisory_lock($1)", showdial::datasets::kImportLockKey));
    // Rewritten so that the files count as new and the refused run has something to import.
    fakesite::WriteDatasets(files, fakesite::TrapFixture());
    const fs::path cwd = TempDir("cwd");
    Outcome busy = RunCommand(cwd, {"DATASOURCE=" + db.url}, from);
    EXPECT_EQ(busy.status, 3) << busy.output;
    EXPECT_THAT(busy.output, HasSubstr("another import is running"));
    fs::remove_all(cwd);
    fs::remove_all(files);
}

// Files big enough that a slow site keeps the import in its COPY for several seconds.
fakesite::DatasetFiles BigFixture(int extraSeries) {
    auto files = fakesite::TrapFixture();
    for (int i = 0; i < extraSeries; ++i) {
        // For i = 7 the row is tt5000007, "Filler 7". Only basics grows, so each extra row adds a
        // series without episodes or a rating.
        files.basics += "tt" + std::to_string(5000000 + i) + "\ttvSeries\tFiller " + std::to_string(i) +
                        "\tFiller\t0\t2001\t\\N\t30\tDrama\n";
    }
    return files;
}

TEST(DatasetsCommand, AKilledImportLeavesTheLastOneServing) {
    auto& pg = sd::testing::PgServer::Get();
    auto db = MigratedDatabase();
    const fs::path files = TempDir("killfiles");
    fakesite::WriteDatasets(files, fakesite::TrapFixture());
    showdial::datasets::ImportOptions first;
    first.dataSource = db.url;
    first.fromDir = files;
    ASSERT_TRUE(showdial::datasets::RunImport(first));

    fakesite::FakeSite site;
    fakesite::DatasetServing slow;
    slow.chunkBytes = 4096;
    // 4096 bytes per 100 ms is about 40 KB a second, so 200 KB would take some five seconds, long
    // enough to catch the COPY.
    slow.chunkDelay = std::chrono::milliseconds(100);
    fakesite::ServeDatasets(site, BigFixture(40000), slow);
    const Env env = {"DATASOURCE=" + db.url, "DATASETS_URL=" + slow.baseUrl, "HTTP_PROXY=" + site.ProxyUrl()};
    const fs::path cwd = TempDir("killcwd");
    const fs::path err = cwd / "output.txt";
    pid_t pid = Spawn(cwd, env, {}, err);

    // Wait until the child is inside its COPY and has reported progress twice.
    const std::string inCopy = "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db.name +
                               "' AND query LIKE 'COPY imdb_series_raw_staging%' AND state = 'active'";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool copying = false;
    std::size_t progressLines = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // Read anew each round together with the progress count, so leaving the loop early means
        // both held in the same round.
        copying = pg.Scalar(db.name, inCopy) == "1";
        const std::string out = ReadFile(err);
        progressLines = 0;
        for (std::size_t at = out.find("progress: "); at != std::string::npos; at = out.find("progress: ", at + 1)) {
            ++progressLines;
        }
        if (copying && progressLines >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(copying) << ReadFile(err);
    ASSERT_GE(progressLines, 2u) << ReadFile(err);
    EXPECT_THAT(ReadFile(err), HasSubstr(" MB read ("));  // the total is known from Content-Length
    ::kill(pid, SIGKILL);
    // Wait gives 128 + 9 = 137 for a process ended by SIGKILL. An import that had finished first
    // would give its own exit status and fail here.
    EXPECT_EQ(Wait(pid), 128 + SIGKILL);

    // Readers still see the first import, whole.
    EXPECT_EQ(pg.Scalar(db.name, "SELECT count(*) FROM imdb_series"), "4");
    EXPECT_EQ(pg.Scalar(db.name, "SELECT count(*) FROM imdb_episodes"), "6");
    // The first import read a folder and recorded etags starting with "size="; three such rows
    // mean the killed download replaced none of them.
    EXPECT_EQ(pg.Scalar(db.name, "SELECT count(*) FROM datasets_files WHERE etag LIKE 'size=%'"), "3");

    // The next import clears the leftovers and completes.
    fakesite::FakeSite fast;
    fakesite::ServeDatasets(fast, BigFixture(40000), fakesite::DatasetServing{});
    // The URL stays the same; the proxy address decides which fake site answers, here the one
    // without the delay.
    Env fastEnv = {"DATASOURCE=" + db.url, "DATASETS_URL=" + slow.baseUrl, "HTTP_PROXY=" + fast.ProxyUrl()};
    // Without --from the files come from DATASETS_URL. Spawn truncates output.txt, so the killed
    // run's output is not mixed in.
    Outcome again = RunCommand(cwd, fastEnv);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(pg.Scalar(db.name, "SELECT count(*) FROM imdb_series"), "40004");
    EXPECT_EQ(pg.Scalar(db.name, "SELECT count(*) FROM pg_tables WHERE tablename LIKE '%staging%'"), "0");
    fs::remove_all(cwd);
    fs::remove_all(files);
}

}  // namespace
