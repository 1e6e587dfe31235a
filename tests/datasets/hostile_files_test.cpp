// Files an import must not trust, given to showdial-datasets over a good import: empty files,
// garbage, a single row, short and long rows, missing and reordered headers, ratings that are no
// rating, repeated ids, a shrink with and without --allow-shrink; and a lock left by the session
// of an import whose process is gone. For each: the exit status, the one line that says why, and
// the tables as they were where the files are refused.
#include <gmock/gmock.h>
#include <libpq-fe.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "internal/datasets/importer.hpp"
#include "platform/pg/conn.hpp"
#include "platform/pg/context.hpp"
#include "platform/pg/result.hpp"
#include "tests/datasets/command_run.hpp"
#include "tests/support/fakesite/datasets.hpp"

namespace {

using ::testing::HasSubstr;
using namespace sd::datasets_command;
using showdial::datasets::kBasicsFile;
using showdial::datasets::kEpisodesFile;
using showdial::datasets::kRatingsFile;

constexpr int kFillers = 3000;

// Base: the trap fixture with enough rows that one damaged row is within the 0.1 % allowed
// (3,013 basics rows, 3,009 episodes, 3,008 ratings).
fakesite::DatasetFiles Base() {
    auto files = fakesite::TrapFixture();
    for (int i = 0; i < kFillers; ++i) {
        const std::string series = "tt" + std::to_string(6000000 + i), episode = "tt" + std::to_string(7000000 + i);
        files.basics += series + "\ttvSeries\tFiller " + std::to_string(i) + "\tFiller\t0\t2001\t\\N\t30\tDrama\n";
        files.episodes += episode + "\t" + series + "\t1\t1\n";
        files.ratings += episode + "\t7.0\t" + std::to_string(10 + i) + "\n";
    }
    return files;
}

std::string Header(const std::string& text) { return text.substr(0, text.find('\n') + 1); }
std::string Rows(const std::string& text) { return text.substr(text.find('\n') + 1); }

void WriteRaw(const fs::path& path, const std::string& bytes) {
    fs::remove(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Case {
    std::string name;
    // Changes the base files; may also write a file of the folder directly after they are written.
    std::function<void(fakesite::DatasetFiles&)> edit;
    std::function<void(const fs::path&)> after;
    std::vector<std::string> args;
    int status;
    std::string says;
    bool refused;  // the tables must be as before
};

std::string Snapshot(const sd::testing::TestDatabase& db) {
    auto& pg = sd::testing::PgServer::Get();
    return pg.Scalar(db.name, "SELECT md5(string_agg(s::text, '|' ORDER BY tconst)) FROM imdb_series s") +
           pg.Scalar(db.name, "SELECT md5(string_agg(e::text, '|' ORDER BY tconst)) FROM imdb_episodes e") +
           pg.Scalar(db.name, "SELECT string_agg(name || etag, '|' ORDER BY name) FROM datasets_files");
}

TEST(HostileDatasetFiles, AreRefusedWithOneLineAndTheLastImportServes) {
    auto& pg = sd::testing::PgServer::Get();
    auto replaceRow = [](std::string& text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    std::vector<Case> cases = {
        {"empty episode file (0 bytes)", {}, [](const fs::path& d) { WriteRaw(d / kEpisodesFile, ""); }, {}, 1,
         "title.episode.tsv.gz", true},
        {"empty gzip", [](auto& f) { f.episodes = ""; }, {}, {}, 1,
         "title.episode.tsv.gz is empty (not even a header)", true},
        {"garbage inside gzip",
         [](auto& f) {
             f.ratings.clear();
             for (int i = 0; i < 20000; ++i) f.ratings += static_cast<char>((i * 7919 + 13) % 256);
         },
         {}, {}, 1, "title.ratings.tsv.gz does not start with the expected header", true},
        {"FIFO with no data", {},
         [](const fs::path& d) {
             fs::remove(d / kRatingsFile);
             ASSERT_EQ(::mkfifo((d / kRatingsFile).c_str(), 0600), 0);
             // A writer that closes at once: the reader sees the end of the file, no byte.
             std::thread([p = d / kRatingsFile] { ::close(::open(p.c_str(), O_WRONLY)); }).detach();
         },
         {}, 1, "title.ratings.tsv.gz", true},
        {"header only", [](auto& f) { f.episodes = Header(f.episodes); }, {}, {}, 1,
         "title.episode.tsv.gz holds no rows: the import is not used (--allow-shrink", true},
        {"basics of one row", [](auto& f) { f.basics = Header(f.basics) + Rows(f.basics).substr(0, Rows(f.basics).find('\n') + 1); },
         {}, {}, 1, "less than half of the last import: series 1 (was 3004)", true},
        {"rows with the wrong column count",
         [](auto& f) {
             std::string rows = Header(f.basics);
             std::istringstream in(Rows(f.basics));
             for (std::string line; std::getline(in, line);) rows += line.substr(0, line.rfind('\t')) + "\n";
             f.basics = rows;
         },
         {}, {}, 1, "title.basics.tsv.gz: 3013 of 3013 rows are damaged (more than 0.1 %)", true},
        {"a fifth of the series", [](auto& f) {
             std::string rows = Header(f.basics);
             std::istringstream in(Rows(f.basics));
             int n = 0;
             for (std::string line; std::getline(in, line); ++n) if (n % 5 == 0 || n < 13) rows += line + "\n";
             f.basics = rows;
         }, {}, {}, 1, "series 604 (was 3004)", true},
        {"a fifth of the series, allowed", [](auto& f) {
             std::string rows = Header(f.basics);
             std::istringstream in(Rows(f.basics));
             int n = 0;
             for (std::string line; std::getline(in, line); ++n) if (n % 5 == 0 || n < 13) rows += line + "\n";
             f.basics = rows;
         }, {}, {"--allow-shrink"}, 0, "imported 604 series", false},
        {"one short row of 3,009 (skipped, named)", [&](auto& f) { replaceRow(f.episodes, "tt0000202\ttt0000101\t1\t2\n", "tt0000202\ttt0000101\t1\n"); },
         {}, {}, 0, "title.episode.tsv.gz line 3: 3 columns instead of 4; row skipped", false},
        {"one long row of 3,013 (skipped, named)", [&](auto& f) {
             replaceRow(f.basics, "tt0000300\ttvSeries\tLate Parent\tLate Parent\t0\t2021\t\\N\t30\tDrama\n",
                        "tt0000300\ttvSeries\tLate Parent\tLate Parent\t0\t2021\t\\N\t30\tDrama\textra\n");
         }, {}, {}, 0, "title.basics.tsv.gz line 14: 10 columns instead of 9; row skipped", false},
        {"five short rows of 3,009", [&](auto& f) {
             for (const char* row : {"tt0000201\ttt0000101\t1\t1\n", "tt0000202\ttt0000101\t1\t2\n",
                                     "tt0000203\ttt0000101\t2\t1\n", "tt0000205\ttt0000101\t2\t2\n",
                                     "tt0000206\ttt0000102\t1\t1\n"}) {
                 std::string r = row;
                 replaceRow(f.episodes, r, r.substr(0, r.rfind('\t')) + "\n");
             }
         }, {}, {}, 1, "title.episode.tsv.gz: 5 of 3009 rows are damaged (more than 0.1 %)", true},
        {"missing header", [](auto& f) { f.ratings = Rows(f.ratings); }, {}, {}, 1,
         "title.ratings.tsv.gz does not start with the expected header \"tconst?averageRating?numVotes\" (found \"tt0000101?8.5?2300000\")", true},
        {"reordered header", [](auto& f) { f.ratings = "averageRating\ttconst\tnumVotes\n" + Rows(f.ratings); }, {}, {}, 1,
         "title.ratings.tsv.gz does not start with the expected header", true},
        {"NaN, Infinity and -7 votes: 3 of 3,008 (skipped, named)", [&](auto& f) {
             replaceRow(f.ratings, "tt0000201\t8.9\t40000\n", "tt0000201\tNaN\t40000\n");
             replaceRow(f.ratings, "tt0000202\t8.4\t30000\n", "tt0000202\tInfinity\t30000\n");
             replaceRow(f.ratings, "tt0000203\t9.1\t25000\n", "tt0000203\t9.1\t-7\n");
         }, {}, {}, 0, "title.ratings.tsv.gz line 7: vote count \"-7\" is not a whole number from 0; row skipped", false},
        {"one NaN of 3,008 (skipped, named)", [&](auto& f) { replaceRow(f.ratings, "tt0000201\t8.9\t40000\n", "tt0000201\tnan\t40000\n"); },
         {}, {}, 0, "title.ratings.tsv.gz line 5: rating \"nan\" is not a number from 0 to 10; row skipped", false},
        {"11, -1, 1e300 and 2.5 votes: 4 of 3,008", [&](auto& f) {
             replaceRow(f.ratings, "tt0000201\t8.9\t40000\n", "tt0000201\t11\t40000\n");
             replaceRow(f.ratings, "tt0000202\t8.4\t30000\n", "tt0000202\t-1\t30000\n");
             replaceRow(f.ratings, "tt0000203\t9.1\t25000\n", "tt0000203\t1e300\t25000\n");
             replaceRow(f.ratings, "tt0000205\t7.7\t100\n", "tt0000205\t7.7\t2.5\n");
         }, {}, {}, 1, "title.ratings.tsv.gz: 4 of 3008 rows are damaged", true},
        {"100 repeated series ids", [](auto& f) {
             std::string rows = Rows(f.basics);
             std::istringstream in(rows);
             int n = 0;
             for (std::string line; std::getline(in, line) && n < 100; ++n) {
                 if (line.find("tvSeries") != std::string::npos) f.basics += line + "\n";
             }
         }, {}, {}, 0, "imported 3004 series, 3006 episodes and 3006 ratings", false},
    };

    const fakesite::DatasetFiles base = Base();
    for (const Case& c : cases) {
        auto db = MigratedDatabase();
        const fs::path files = TempDir("hostile-files");
        fakesite::WriteDatasets(files, base);
        showdial::datasets::ImportOptions first;
        first.dataSource = db.url;
        first.fromDir = files;
        auto imported = showdial::datasets::RunImport(first);
        ASSERT_TRUE(imported) << imported.error().message;
        ASSERT_EQ(imported->series, 3004);
        const std::string before = Snapshot(db);

        auto edited = base;
        if (c.edit) c.edit(edited);
        // Rewritten, so the files count as new even where the case leaves them alone.
        fakesite::WriteDatasets(files, edited);
        if (c.after) c.after(files);
        std::vector<std::string> args = {"--from", files.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const fs::path cwd = TempDir("hostile-cwd");
        Outcome run = RunCommand(cwd, {"DATASOURCE=" + db.url}, args);

        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.output;
        EXPECT_THAT(run.output, HasSubstr(c.says)) << c.name;
        if (c.status == 1) {
            // Exactly one line says why.
            std::size_t failed = 0;
            for (auto at = run.output.find("import failed: "); at != std::string::npos;
                 at = run.output.find("import failed: ", at + 1)) {
                ++failed;
            }
            EXPECT_EQ(failed, 1u) << c.name << "\n" << run.output;
        }
        if (c.refused) {
            EXPECT_EQ(Snapshot(db), before) << c.name;
        } else {
            EXPECT_NE(Snapshot(db), before) << c.name;
        }
        // What the command printed is what the tables hold.
        if (c.status == 0) {
            const std::string printed = "imported " + pg.Scalar(db.name, "SELECT count(*) FROM imdb_series") +
                                        " series, " + pg.Scalar(db.name, "SELECT count(*) FROM imdb_episodes") +
                                        " episodes and " +
                                        pg.Scalar(db.name,
                                                  "SELECT (SELECT count(rating) FROM imdb_series) + "
                                                  "(SELECT count(rating) FROM imdb_episodes)") +
                                        " ratings";
            EXPECT_THAT(run.output, HasSubstr(printed)) << c.name;
            EXPECT_EQ(pg.Scalar(db.name, "SELECT count(*) FROM imdb_episodes WHERE rating = 'NaN' OR rating > 10 "
                                         "OR rating < 0 OR votes < 0"),
                      "0")
                << c.name;
        }
        EXPECT_EQ(pg.Scalar(db.name, "SELECT count(*) FROM pg_tables WHERE tablename LIKE '%staging%'"), "0")
            << c.name;
        fs::remove_all(cwd);
        fs::remove_all(files);
    }
}

// A session that holds the import lock in the name of an import whose process is gone (as the
// backend of a killed import does while its statement runs) is ended, and the import goes on; a
// live holder still means "busy".
TEST(HostileDatasetFiles, ALockOfADeadImportIsEndedAndALiveOneWaitedFor) {
    auto& pg = sd::testing::PgServer::Get();
    auto db = MigratedDatabase();
    const fs::path files = TempDir("deadlock-files");
    fakesite::WriteDatasets(files, fakesite::TrapFixture());

    // A pid that is surely gone: a child that has exited and been reaped.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(Wait(gone), 0);
    // A live import: a process of that name.
    pid_t live = ::fork();
    if (live == 0) {
        ::prctl(PR_SET_NAME, "showdial-datasets");
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(live, 0);
    // The child names itself before the test looks (the name is read from /proc).
    for (int i = 0; i < 100 && ReadFile("/proc/" + std::to_string(live) + "/comm") != "showdial-datase\n"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);

    struct Holder {
        std::string applicationName;
        int status;
        std::string says;
    };
    const std::vector<Holder> holders = {
        {"showdial-datasets pid=" + std::to_string(gone) + " host=" + host, 0, "is gone, but its database session"},
        {"showdial-datasets pid=" + std::to_string(live) + " host=" + host, 3, "another import is running"},
        // A pid that lives but is no import (reused): the import is gone.
        {"showdial-datasets pid=" + std::to_string(::getpid()) + " host=" + host, 0, "is gone, but its database session"},
        {"showdial-datasets pid=" + std::to_string(gone) + " host=elsewhere.invalid", 3, "another import is running"},
        {"psql", 3, "another import is running"},
    };
    for (const Holder& h : holders) {
        auto conn = platform::pg::Conn::Connect({}, db.url);
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->ExecSimple({}, "SET application_name = '" + h.applicationName + "'"));
        ASSERT_TRUE((*conn)->Exec({}, "SELECT pg_advisory_lock($1)", showdial::datasets::kImportLockKey));
        // Busy in a long statement, as a killed import's backend is in its index build.
        ASSERT_EQ(PQsendQuery((*conn)->native(), "SELECT pg_sleep(60)"), 1);

        fakesite::WriteDatasets(files, fakesite::TrapFixture());
        const fs::path cwd = TempDir("deadlock-cwd");
        Outcome run = RunCommand(cwd, {"DATASOURCE=" + db.url}, {"--from", files.string()});
        EXPECT_EQ(run.status, h.status) << h.applicationName << "\n" << run.output;
        EXPECT_THAT(run.output, HasSubstr(h.says)) << h.applicationName;
        if (h.status == 0) {
            EXPECT_EQ(pg.Scalar(db.name, "SELECT count(*) FROM imdb_series"), "4");
        }
        fs::remove_all(cwd);
        // The holder's connection goes (ended by the import, or closed here).
        (void)pg.Scalar(db.name, "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = '" +
                                     h.applicationName + "'");
    }
    ::kill(live, SIGKILL);
    Wait(live);
    fs::remove_all(files);
}

}  // namespace
