// The import against a real server: the files' traps, unchanged files, conditional downloads
// through the fake site, progress lines, the source's answers and what an import does to stored
// shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "internal/datasets/background.hpp"
#include "internal/datasets/datasets_source.hpp"
#include "internal/datasets/importer.hpp"
#include "platform/pg/conn.hpp"
#include "platform/pg/context.hpp"
#include "platform/pg/dbtx.hpp"
#include "platform/pg/errors.hpp"
#include "platform/pg/pool.hpp"
#include "platform/pg/result.hpp"
#include "platform/pg/tx.hpp"
#include "platform/pg/types.hpp"
#include "tests/support/fakesite/datasets.hpp"
#include "tests/support/pg/pg_harness.hpp"

namespace showdial::datasets {
namespace {

namespace fs = std::filesystem;

using ::testing::HasSubstr;

// Every migration in order; without the datasets, the schema as it was before them.
sd::testing::TestDatabase MigratedDatabase(bool withDatasets = true) {
    return sd::testing::PgServer::Get().CreateMigratedDatabase(withDatasets ? "" : "003");
}

// The process id in the path keeps test processes that run side by side apart. A second call with
// the same name in one process gives the same path, emptied first, which the damaged-file cases
// rely on.
fs::path TempDir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("sd-datasets-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Each test gets a database of its own and a directory named after the test, filled with the trap
// fixture's three files. A test that needs other contents writes over those files and imports
// again.
class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = MigratedDatabase();
        dir_ = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fakesite::WriteDatasets(dir_, fakesite::TrapFixture());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Imports from local files, without any request. allowShrink stays off unless a test replaces
    // a larger import by a smaller one on purpose.
    platform::Result<ImportReport> ImportFrom(const fs::path& dir, bool allowShrink = false) {
        ImportOptions options;
        options.dataSource = db_.url;
        options.fromDir = dir;
        options.allowShrink = allowShrink;
        return RunImport(options);
    }
    // Results are compared as text. In SQL, joining a null with || makes the whole string null, so
    // the queries wrap columns that may be null in coalesce.
    std::string Q(const std::string& sql) { return pg().Scalar(db_.name, sql); }
    static sd::testing::PgServer& pg() { return sd::testing::PgServer::Get(); }

    sd::testing::TestDatabase db_;
    fs::path dir_;
};

// One import of the trap fixture, checked table by table. The 4 series and 6 episodes counted here
// are what the later tests expect to find after a first import.
TEST_F(ImportTest, KeepsSeriesTheirEpisodesAndRatingsWithTheFilesTraps) {
    auto report = ImportFrom(dir_);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->outcome, ImportOutcome::Imported);
    EXPECT_EQ(report->series, 4);
    EXPECT_EQ(report->episodes, 6);

    // Quotes and a backslash survive as written; the movie is not a series.
    EXPECT_EQ(Q("SELECT string_agg(tconst, ',' ORDER BY tconst) FROM imdb_series"),
              "tt0000101,tt0000102,tt0000103,tt0000300");
    EXPECT_EQ(Q("SELECT title FROM imdb_series WHERE tconst = 'tt0000101'"), "Quote \"Marks\" Show \\ Co");
    EXPECT_EQ(Q("SELECT title_type || ' ' || start_year || '-' || end_year || ' ' || rating || ' ' || votes "
                "FROM imdb_series WHERE tconst = 'tt0000101'"),
              "tvSeries 2008-2013 8.5 2300000");
    // The title in the file is "Élan Vital"; the search column holds it in lower case and without
    // the accent.
    EXPECT_EQ(Q("SELECT search_title FROM imdb_series WHERE tconst = 'tt0000102'"), "elan vital");
    EXPECT_EQ(Q("SELECT coalesce(end_year::text, 'null') || ' ' || coalesce(rating::text, 'null') "
                "FROM imdb_series WHERE tconst = 'tt0000103'"),
              "null null");

    // \N season and number, a missing parent and a movie's child are left out; the episode with no
    // basics row has no title; the one listed before its parent is kept.
    EXPECT_EQ(Q("SELECT string_agg(tconst, ',' ORDER BY tconst) FROM imdb_episodes"),
              "tt0000201,tt0000202,tt0000203,tt0000205,tt0000206,tt0000209");
    EXPECT_EQ(Q("SELECT parent_tconst || ' S' || season || 'E' || episode || ' ' || title || ' ' || start_year || ' ' "
                "|| rating || ' ' || votes FROM imdb_episodes WHERE tconst = 'tt0000201'"),
              "tt0000101 S1E1 Pilot \"One\" 2008 8.9 40000");
    EXPECT_EQ(Q("SELECT coalesce(title, 'null') || ' ' || coalesce(start_year::text, 'null') || ' ' || rating "
                "FROM imdb_episodes WHERE tconst = 'tt0000205'"),
              "null null 7.7");
    // This episode has no row in the ratings file, so its rating is null and not 0. Later tests
    // add a ratings row for it as the one change that tells a new import from the old one.
    EXPECT_EQ(Q("SELECT coalesce(rating::text, 'null') FROM imdb_episodes WHERE tconst = 'tt0000206'"), "null");
    EXPECT_EQ(Q("SELECT title FROM imdb_episodes WHERE tconst = 'tt0000209'"), "Early Bird");

    // The live names own their indexes; no staging table is left.
    EXPECT_EQ(Q("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes "
                "WHERE tablename IN ('imdb_series', 'imdb_episodes')"),
              "idx_imdb_episodes_parent,idx_imdb_series_search_title,imdb_episodes_pkey,imdb_series_pkey");
    EXPECT_EQ(Q("SELECT count(*) FROM pg_tables WHERE tablename LIKE '%staging%'"), "0");
    // Files read from a directory come with no HTTP ETag, so the etag column holds a value that
    // starts with "size=" instead. Each of the three files must have its row.
    EXPECT_EQ(Q("SELECT count(*) FROM datasets_files WHERE etag LIKE 'size=%' AND imported_at IS NOT NULL"), "3");
}

// A vote count changed by hand serves as a marker: it survives as long as the tables are not
// loaded again, and goes back to 2300000 as soon as they are.
TEST_F(ImportTest, UnchangedFilesAreNotReadAgainAndChangedOnesAre) {
    ASSERT_TRUE(ImportFrom(dir_));
    const std::string importedAt = Q("SELECT max(imported_at)::text FROM datasets_files");
    // A change the import would notice if it read the tables again.
    pg().Exec(db_.name, "UPDATE imdb_series SET votes = 1 WHERE tconst = 'tt0000101'");

    auto again = ImportFrom(dir_);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->outcome, ImportOutcome::Unchanged);
    EXPECT_EQ(Q("SELECT votes FROM imdb_series WHERE tconst = 'tt0000101'"), "1");
    EXPECT_EQ(Q("SELECT max(imported_at)::text FROM datasets_files"), importedAt);

    // A new day's ratings file: everything is read again.
    auto files = fakesite::TrapFixture();
    // Only the ratings file gets new content here, a row of id, rating and votes for an episode
    // that had none.
    files.ratings += "tt0000206\t6.6\t77\n";
    fakesite::WriteDatasets(dir_, files);
    auto changed = ImportFrom(dir_);
    ASSERT_TRUE(changed) << changed.error().message;
    EXPECT_EQ(changed->outcome, ImportOutcome::Imported);
    // The hand-made 1 is gone although this series' own rating row did not change: one changed
    // file is enough to build both tables anew.
    EXPECT_EQ(Q("SELECT votes FROM imdb_series WHERE tconst = 'tt0000101'"), "2300000");
    EXPECT_EQ(Q("SELECT rating || ' ' || votes FROM imdb_episodes WHERE tconst = 'tt0000206'"), "6.6 77");
}

// After one good import, each case damages a single file in a fresh copy of the fixture. The
// import must fail with a message that names the trouble, and the tables must still hold the 4
// series and 6 episodes from before.
TEST_F(ImportTest, MissingOrDamagedFilesFailAndKeepTheLastImport) {
    ASSERT_TRUE(ImportFrom(dir_));
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> damage;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path& d) { fs::remove(d / kEpisodesFile); }, "title.episode.tsv.gz"},
        {"not gzip",
         [](const fs::path& d) { std::ofstream(d / kBasicsFile, std::ios::trunc) << "plain text, not gzip"; },
         "gunzip"},
        {"truncated",
         [](const fs::path& d) {
             // Half of a gzip stream still starts with a valid header, so decompression begins and
             // then runs out of input. That is a different failure from the plain text above,
             // which is refused as not being gzip.
             std::string gz = fakesite::Gzip(fakesite::TrapFixture().basics);
             std::ofstream(d / kBasicsFile, std::ios::trunc | std::ios::binary) << gz.substr(0, gz.size() / 2);
         },
         "unexpected end of file"},
        {"no series",
         [](const fs::path& d) {
             // Keeps the header line, up to and including its newline, and adds one well-formed
             // movie row. The file therefore passes the header and row checks, and the import
             // fails for want of a series and nothing else.
             auto files = fakesite::TrapFixture();
             files.basics = files.basics.substr(0, files.basics.find('\n') + 1) +
                            "tt0000104\tmovie\tA Movie\tA Movie\t0\t2001\t\\N\t120\tAction\n";
             fakesite::WriteDatasets(d, files);
         },
         "no series"},
    };
    for (const Case& c : cases) {
        // The directory is made anew for each case, so that no case sees the damage done by the
        // one before.
        fs::path dir = TempDir("damaged");
        fakesite::WriteDatasets(dir, fakesite::TrapFixture());
        c.damage(dir);
        auto report = ImportFrom(dir);
        ASSERT_FALSE(report) << c.name;
        EXPECT_THAT(report.error().message, HasSubstr(c.error)) << c.name;
        EXPECT_EQ(Q("SELECT count(*) FROM imdb_series"), "4") << c.name;
        EXPECT_EQ(Q("SELECT count(*) FROM imdb_episodes"), "6") << c.name;
        // A failed import must clear away its staging tables too, whatever point it had reached.
        EXPECT_EQ(Q("SELECT count(*) FROM pg_tables WHERE tablename LIKE '%staging%'"), "0") << c.name;
        fs::remove_all(dir);
    }
}

TEST_F(ImportTest, WritesProgressLines) {
    std::vector<std::string> lines;
    ImportOptions options;
    options.dataSource = db_.url;
    options.fromDir = dir_;
    // With an interval of zero the progress lines are not held back, so even an import as small as
    // this one writes some.
    options.progressEvery = std::chrono::milliseconds(0);
    options.progress = [&](std::string_view line) { lines.emplace_back(line); };
    ASSERT_TRUE(RunImport(options));
    ASSERT_FALSE(lines.empty());
    // The total is the size of the compressed files on disk, not of the text inside them.
    const auto total =
        fs::file_size(dir_ / kBasicsFile) + fs::file_size(dir_ / kEpisodesFile) + fs::file_size(dir_ / kRatingsFile);
    char want[64];
    // Megabytes are decimal and have one digit after the point: 2,340,000 bytes would give "of 2.3
    // MB read".
    std::snprintf(want, sizeof want, "of %.1f MB read", static_cast<double>(total) / 1e6);
    bool sawProgress = false, sawIndexing = false;
    for (const std::string& line : lines) {
        // The indexing lines also start with "progress: ", so they are told apart first; they need
        // not carry the figures for bytes and rows.
        if (line.starts_with("progress: indexing, ")) {
            sawIndexing = true;
        } else if (line.starts_with("progress: ")) {
            sawProgress = true;
            EXPECT_THAT(line, HasSubstr(want));
            EXPECT_THAT(line, HasSubstr("rows read"));
            EXPECT_THAT(line, HasSubstr("rows/s"));
        }
    }
    // Without these two checks, the loop above would pass even if no line of either kind had been
    // written.
    EXPECT_TRUE(sawProgress);
    EXPECT_TRUE(sawIndexing);
}

// Three runs against a fake site: a first download, a second where nothing is new, and a third
// where only the ratings are. The ETag and date stored by one run are what the next one sends as
// its conditions.
TEST_F(ImportTest, DownloadsConditionallyThroughTheSite) {
    fakesite::FakeSite site;
    fakesite::DatasetServing serving;
    fakesite::ServeDatasets(site, fakesite::TrapFixture(), serving);
    ImportOptions options;
    options.dataSource = db_.url;
    options.baseUrl = serving.baseUrl;
    // The fake site stands in as the HTTP proxy, so the importer asks for the usual addresses and
    // its requests still end up here.
    options.http.httpProxy = site.ProxyUrl();

    auto first = RunImport(options);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->outcome, ImportOutcome::Imported);
    // The ETag is stored with its quotes, exactly as the header carries it, since it has to go
    // back in If-None-Match in the same form.
    EXPECT_EQ(Q("SELECT etag || ' ' || last_modified FROM datasets_files WHERE name = 'title.episode.tsv.gz'"),
              "\"v1-title.episode.tsv.gz\" " + serving.lastModified);
    pg().Exec(db_.name, "UPDATE imdb_series SET votes = 1 WHERE tconst = 'tt0000101'");

    // Forgets the first run's downloads, so that the count below covers the second run alone: one
    // conditional request for each of the three files.
    site.ClearRequests();
    auto second = RunImport(options);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->outcome, ImportOutcome::Unchanged);
    EXPECT_EQ(Q("SELECT votes FROM imdb_series WHERE tconst = 'tt0000101'"), "1");
    auto requests = site.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        ASSERT_NE(r.Header("If-None-Match"), nullptr) << r.url;
        ASSERT_NE(r.Header("If-Modified-Since"), nullptr) << r.url;
        EXPECT_EQ(*r.Header("If-Modified-Since"), serving.lastModified);
    }

    // Only the ratings are new: all three are read again, the unchanged ones without a condition.
    auto files = fakesite::TrapFixture();
    // This must be declared before the site below. The handler holds it by reference, and locals
    // are destroyed in reverse order, so the text outlives the site that serves it.
    files.ratings += "tt0000206\t6.6\t77\n";
    fakesite::FakeSite newer;
    fakesite::ServeDatasets(newer, fakesite::TrapFixture(), serving);
    // Takes the place of the ratings route that ServeDatasets has just set up. It looks at no
    // condition in the request and sends the whole new file with a new ETag.
    newer.Handle(serving.baseUrl + kRatingsFile, [&](const fakesite::RecordedRequest&) {
        fakesite::Page page;
        page.body = fakesite::Gzip(files.ratings);
        page.headers = {{"ETag", "\"v2-ratings\""}};
        return page;
    });  // the ratings route answers the new file to every request
    options.http.httpProxy = newer.ProxyUrl();
    auto third = RunImport(options);
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(third->outcome, ImportOutcome::Imported);
    EXPECT_EQ(Q("SELECT rating || ' ' || votes FROM imdb_episodes WHERE tconst = 'tt0000206'"), "6.6 77");
    // The 1 set by hand after the first run is overwritten, which shows that the unchanged basics
    // file was loaded again along with the new ratings.
    EXPECT_EQ(Q("SELECT votes FROM imdb_series WHERE tconst = 'tt0000101'"), "2300000");
    EXPECT_EQ(Q("SELECT etag FROM datasets_files WHERE name = 'title.ratings.tsv.gz'"), "\"v2-ratings\"");
    // The ratings body that came with the first round is used as it is; asking for it a second
    // time would make six requests.
    EXPECT_EQ(newer.Requests().size(), 5u);  // three conditional, then basics and episodes again
}

// A status other than success is an error of the whole import. It is not reported as an outcome,
// as an unchanged or a busy import is.
TEST_F(ImportTest, ErrorStatusFromTheSiteFailsTheImport) {
    fakesite::FakeSite site;  // every address answers 404
    ImportOptions options;
    options.dataSource = db_.url;
    options.baseUrl = "http://datasets.imdbws.com/";
    options.http.httpProxy = site.ProxyUrl();
    auto report = RunImport(options);
    ASSERT_FALSE(report);
    EXPECT_THAT(report.error().message, HasSubstr("status 404"));
}

// A reader counts both tables over and over while imports switch between two contents. It may see
// 4/6 or 3004/3006; a mixed pair such as 3004/6, or a query that fails in the middle of a swap,
// breaks the test.
TEST_F(ImportTest, ReadersSeeTheWholeOldImportOrTheWholeNewOne) {
    // Two contents that differ in both tables: the fixture, and the fixture with more series
    // and episodes.
    auto bigger = fakesite::TrapFixture();
    // Adds 3000 series with one episode each, for instance tt6000000 with tt7000000. The ids lie
    // far from the fixture's, so the totals become 4 + 3000 series and 6 + 3000 episodes.
    for (int i = 0; i < 3000; ++i) {
        const std::string series = "tt" + std::to_string(6000000 + i), episode = "tt" + std::to_string(7000000 + i);
        bigger.basics += series + "\ttvSeries\tFiller\tFiller\t0\t2001\t\\N\t30\tDrama\n";
        bigger.episodes += episode + "\t" + series + "\t1\t1\n";
    }
    const fs::path other = TempDir("bigger");
    fakesite::WriteDatasets(other, bigger);
    ASSERT_TRUE(ImportFrom(dir_));

    std::atomic<bool> stop = false;
    // Only the reader thread writes to these two lists, and the test reads them after join, so
    // they need no lock.
    std::vector<std::string> seen, errors;
    std::thread reader([&] {
        auto conn = platform::pg::Conn::Connect({}, db_.url);
        // If the connection fails the thread just ends, and the check below that something was
        // seen reports it.
        if (!conn) return;
        while (!stop) {
            std::int64_t series = 0, episodes = 0;
            // Both counts come from one statement on purpose. With two statements a whole swap
            // could fall between them, and a mixed pair would prove nothing.
            auto s = (*conn)
                         ->QueryRow({},
                                    "SELECT (SELECT count(*) FROM imdb_series), (SELECT count(*) FROM "
                                    "imdb_episodes)")
                         .Scan(&series, &episodes);
            if (!s) {
                errors.push_back(s.error().message);
                continue;
            }
            seen.push_back(std::to_string(series) + "/" + std::to_string(episodes));
        }
    });
    // The tables start with the small content, even rounds import the bigger one and odd rounds
    // the small one, so each of the six rounds really changes what the reader sees.
    for (int round = 0; round < 6; ++round) {
        // Rewritten files count as new even with the same content.
        fakesite::WriteDatasets(round % 2 ? dir_ : other, round % 2 ? fakesite::TrapFixture() : bigger);
        // The smaller content is a shrink on purpose here.
        auto report = ImportFrom(round % 2 ? dir_ : other, true);
        ASSERT_TRUE(report) << report.error().message;
        ASSERT_EQ(report->outcome, ImportOutcome::Imported);
    }
    stop = true;
    reader.join();
    fs::remove_all(other);
    EXPECT_THAT(errors, ::testing::IsEmpty());
    ASSERT_FALSE(seen.empty());
    std::set<std::string> kinds(seen.begin(), seen.end());
    EXPECT_THAT(kinds, ::testing::IsSubsetOf(std::set<std::string>{"4/6", "3004/3006"}));
    // The reader must have met both contents. Had it seen only one, the subset check above would
    // pass without any swap having been observed.
    EXPECT_EQ(kinds.size(), 2u);
}

// The test holds the import lock on a connection of its own. That session does not carry the name
// of an import, so its owner cannot be told; TakeImportLock waits its 3 seconds of grace, gives
// up, and the import counts as busy.
TEST_F(ImportTest, OneImportAtATime) {
    auto conn = platform::pg::Conn::Connect(platform::pg::Context::Background(), db_.url);
    ASSERT_TRUE(conn);
    bool locked = false;
    ASSERT_TRUE((*conn)->QueryRow({}, "SELECT pg_try_advisory_lock($1)", kImportLockKey).Scan(&locked));
    ASSERT_TRUE(locked);
    auto busy = ImportFrom(dir_);
    // A busy import is a normal result with its own outcome, not an error, and it leaves no file
    // recorded.
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->outcome, ImportOutcome::Busy);
    EXPECT_EQ(Q("SELECT count(*) FROM datasets_files"), "0");
    // The advisory lock belongs to the session, so closing the connection releases it. Should the
    // server need a moment for that, the import's short wait for the lock covers it.
    conn->reset();
    auto report = ImportFrom(dir_);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->outcome, ImportOutcome::Imported);
}

TEST_F(ImportTest, BackgroundImportFollowsDatasetsEvery) {
    fakesite::FakeSite site;
    fakesite::DatasetServing serving;
    fakesite::ServeDatasets(site, fakesite::TrapFixture(), serving);
    // The options as the settings reader makes them of DATASETS_URL and HTTP_PROXY.
    ImportOptions options;
    options.dataSource = db_.url;
    options.baseUrl = serving.baseUrl;
    options.http.httpProxy = site.ProxyUrl();
    // An interval of zero or less turns the background import off, and the caller gets a null
    // pointer instead of an object that does nothing.
    for (std::chrono::nanoseconds off :
         {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-std::chrono::hours(1))}) {
        EXPECT_EQ(BackgroundImport::FromSettings(options, off), nullptr) << off.count();
    }

    // Every 300 ms: the import at start, then conditional requests that find nothing new.
    auto background = BackgroundImport::FromSettings(options, std::chrono::milliseconds(300));
    ASSERT_NE(background, nullptr);
    background->Start();
    // The time limit makes an import that never repeats fail at the count below instead of hanging
    // the test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Nine requests are three runs of three files: the download at the start and two rounds of
    // conditional requests.
    while (site.Requests().size() < 9 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    background.reset();
    EXPECT_EQ(Q("SELECT count(*) FROM imdb_episodes"), "6");
    const auto requests = site.Requests();
    ASSERT_GE(requests.size(), 9u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // Requests 0 to 2 belong to the first run, when no ETag is stored yet, and must be
        // unconditional. From request 3 on each one must carry the stored ETag.
        EXPECT_EQ(requests[i].Header("If-None-Match") != nullptr, i >= 3) << requests[i].url;
    }
}

// The update of stored shows belongs to the same all-or-nothing step as the table swap. When it
// fails, the old tables and the old file records must both be back.
TEST_F(ImportTest, AFailedStoredShowUpdateUndoesTheSwap) {
    ASSERT_TRUE(ImportFrom(dir_));
    const std::string recorded = Q("SELECT string_agg(etag, ',' ORDER BY name) FROM datasets_files");
    // The show is stored without episodes, so the next import wants to add those of tt0000101, and
    // the trigger refuses the first insert with a message the test can recognise.
    pg().Exec(db_.name, R"sql(
        INSERT INTO tv_show (id, "name", tt_imdb) VALUES (1, 'Quote', 'tt0000101');
        CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN RAISE EXCEPTION 'episodes are read-only today'; END $$;
        CREATE TRIGGER refuse BEFORE INSERT ON episodes FOR EACH ROW EXECUTE FUNCTION refuse();
    )sql");
    auto files = fakesite::TrapFixture();
    files.ratings += "tt0000206\t6.6\t77\n";
    fakesite::WriteDatasets(dir_, files);
    auto report = ImportFrom(dir_);
    ASSERT_FALSE(report);
    EXPECT_THAT(report.error().message, HasSubstr("episodes are read-only today"));
    // The new ratings file gives this episode 6.6; a null shows that the old table is still the
    // live one.
    EXPECT_EQ(Q("SELECT coalesce(rating::text, 'null') FROM imdb_episodes WHERE tconst = 'tt0000206'"), "null");
    // Had the new file marks been kept, the next run would find the files unchanged and never load
    // them.
    EXPECT_EQ(Q("SELECT string_agg(etag, ',' ORDER BY name) FROM datasets_files"), recorded);
    EXPECT_EQ(Q("SELECT count(*) FROM pg_tables WHERE tablename LIKE '%staging%'"), "0");

    pg().Exec(db_.name, "DROP TRIGGER refuse ON episodes");
    // The same files, not written again, must be imported now that the trigger is gone.
    auto retried = ImportFrom(dir_);
    ASSERT_TRUE(retried) << retried.error().message;
    EXPECT_EQ(retried->outcome, ImportOutcome::Imported);
    // The four are seasons 1 and 2 of tt0000101, with two episodes each.
    EXPECT_EQ(retried->stored.episodesAdded, 4);
}

// Adds a connection pool on the test's database, which is what DatasetsSource runs its queries on.
class SourceTest : public ImportTest {
protected:
    platform::Result<std::shared_ptr<platform::pg::Pool>> Pool() { return platform::pg::Pool::New(db_.url); }
};

TEST_F(SourceTest, AnswersFromTheImportedTables) {
    ASSERT_TRUE(ImportFrom(dir_));
    auto pool = Pool();
    ASSERT_TRUE(pool);
    DatasetsSource source(*pool);
    EXPECT_EQ(source.Name(), "datasets");

    auto show = source.Fetch("tt0000101");
    ASSERT_TRUE(show) << show.error().error;
    EXPECT_EQ(show->title, "Quote \"Marks\" Show \\ Co");
    EXPECT_EQ(show->source, "datasets");
    using E = sources::Episode;
    // The fields are season, episode, title, air date, year, plot, rating, votes and title id. The
    // last episode has no row in the basics file, so its title is made from its number and its
    // year is missing.
    const std::vector<E> want = {
        E{1, 1, "Pilot \"One\"", std::nullopt, 2008, "", 8.9f, 40000, "tt0000201"},
        E{1, 2, "Second", std::nullopt, 2008, "", 8.4f, 30000, "tt0000202"},
        E{2, 1, "New Season", std::nullopt, 2009, "", 9.1f, 25000, "tt0000203"},
        E{2, 2, "Episode 2", std::nullopt, std::nullopt, "", 7.7f, 100, "tt0000205"},
    };
    EXPECT_EQ(show->episodes, want);
    // The series' own facts: its years, genres and its title.ratings row.
    EXPECT_EQ(show->startYear, 2008);
    EXPECT_EQ(show->endYear, 2013);
    EXPECT_EQ(show->genres, std::vector<std::string>{"Drama"});
    EXPECT_EQ(show->seriesRating, 8.5f);
    EXPECT_EQ(show->seriesVotes, 2300000);

    auto unrated = source.Fetch("tt0000102");
    ASSERT_TRUE(unrated);
    EXPECT_EQ(unrated->seriesRating, 7.1f);
    auto running = source.Fetch("tt0000300");
    ASSERT_TRUE(running);
    EXPECT_EQ(running->startYear, 2021);
    EXPECT_EQ(running->endYear, std::nullopt);  // still running
    EXPECT_EQ(running->seriesRating, std::nullopt);
    EXPECT_EQ(running->seriesVotes, std::nullopt);
    ASSERT_EQ(unrated->episodes.size(), 1u);
    // An episode without a rating is null in the table but comes out of the source as 0 with 0
    // votes, whereas a series without one keeps an empty optional, as checked for tt0000300 above.
    EXPECT_EQ(unrated->episodes[0].rating, 0.0f);
    EXPECT_EQ(unrated->episodes[0].votes, 0);

    // These are a movie, a series the import keeps but the source does not answer for, an id found
    // in neither table, and an episode's id, which is not a show's. All four must give NotFound,
    // not Skipped.
    for (const char* id : {"tt0000104", "tt0000103", "tt7777777", "tt0000201"}) {
        auto missing = source.Fetch(id);
        ASSERT_FALSE(missing) << id;
        EXPECT_EQ(missing.error().kind, sources::FailureKind::NotFound) << id;
    }

    // A new import swaps the tables under the pool's prepared statements: they read the new ones.
    auto files = fakesite::TrapFixture();
    files.ratings += "tt0000206\t6.6\t77\n";
    fakesite::WriteDatasets(dir_, files);
    ASSERT_TRUE(ImportFrom(dir_));
    auto fresh = source.Fetch("tt0000102");
    ASSERT_TRUE(fresh) << fresh.error().error;
    ASSERT_EQ(fresh->episodes.size(), 1u);
    // The same source object answered 0 before the second import.
    EXPECT_EQ(fresh->episodes[0].rating, 6.6f);
    EXPECT_EQ(fresh->episodes[0].votes, 77);
}

// Empty tables say nothing about a show, so the answer must be Skipped; NotFound would claim that
// the files had been searched.
TEST_F(SourceTest, SkipsWhenNothingWasImported) {
    auto pool = Pool();
    ASSERT_TRUE(pool);
    DatasetsSource empty(*pool);
    auto none = empty.Fetch("tt0000101");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, sources::FailureKind::Skipped);

    // A database without the datasets tables makes the query itself fail, and that too must come
    // out as Skipped.
    auto bare = MigratedDatabase(false);
    auto barePool = platform::pg::Pool::New(bare.url);
    ASSERT_TRUE(barePool);
    DatasetsSource unmigrated(*barePool);
    auto noTables = unmigrated.Fetch("tt0000101");
    ASSERT_FALSE(noTables);
    EXPECT_EQ(noTables.error().kind, sources::FailureKind::Skipped);
}

// Follows three stored shows through three imports: one that brings new figures, one with the same
// content, and one where facts of a show change or disappear.
TEST_F(ImportTest, UpdatesStoredShows) {
    // A stored show: one episode known by id with an old rating, one known by numbers only, one
    // the files do not rate (it keeps its figures), and season 2 missing. A second stored show
    // already holds what the files say, and a third is not in the files at all.
    pg().Exec(db_.name, R"sql(
        INSERT INTO tv_show (id, "name", tt_imdb, updated_at, source) VALUES
            (1, 'Quote', 'tt0000101', '2020-01-01', 'pages'),
            (2, 'Elan', 'tt0000102', '2020-01-01', 'pages'),
            (3, 'Other', 'tt0000555', '2020-01-01', 'pages');
        INSERT INTO episodes (tv_show_id, season, episode, "name", avg_rating, vote_count, tt_imdb) VALUES
            (1, 1, 1, 'Pilot', 8.0, 100, 'tt0000201'),
            (1, 1, 2, 'Second', 7.0, 50, NULL),
            (1, 3, 9, 'Special', 6.5, 20, NULL),
            (2, 1, 1, 'Part One', 0, 0, 'tt0000206'),
            (3, 1, 1, 'Else', 5.0, 5, NULL);
    )sql");
    auto report = ImportFrom(dir_);
    ASSERT_TRUE(report) << report.error().message;
    // The two updated episodes are 1x1, found by its id, and 1x2, found by its season and number.
    // The two added are 2x1 and 2x2. The special 3x9 is not in the files and stays as it was.
    EXPECT_EQ(report->stored.episodesUpdated, 2);
    EXPECT_EQ(report->stored.episodesAdded, 2);
    EXPECT_EQ(report->stored.showsChanged, 2);  // the first by its episodes and facts, the second by its facts
    EXPECT_EQ(report->stored.factsChanged, 2);
    // Nulls print as "-", so the third show, which the files do not hold, reads "---" for its two
    // missing years and the dash between them.
    EXPECT_EQ(Q("SELECT string_agg(id || ' ' || coalesce(start_year::text, '-') || '-' || coalesce(end_year::text, '-') "
                "|| ' ' || coalesce(genres, '-') || ' ' || coalesce(series_rating::text, '-') || ' ' || "
                "coalesce(series_votes::text, '-'), '; ' ORDER BY id) FROM tv_show"),
              "1 2008-2013 Drama 8.5 2300000; 2 2020-2020 Drama 7.1 1200; 3 --- - - -");

    // Episodes already stored take the rating, the votes and a missing id, but keep their name and
    // their empty year: 1x1 stays "Pilot" although the file says Pilot "One". Only an added
    // episode takes its title and year from the files.
    EXPECT_EQ(Q("SELECT string_agg(season || 'x' || episode || ' ' || \"name\" || ' ' || avg_rating || ' ' || "
                "vote_count || ' ' || coalesce(tt_imdb, '-') || ' ' || coalesce(air_year::text, '-') || ' ' || "
                "coalesce(released::text, '-') || ' [' || plot || ']', '; ' ORDER BY season, episode) "
                "FROM episodes WHERE tv_show_id = 1"),
              "1x1 Pilot 8.9 40000 tt0000201 - - []; 1x2 Second 8.4 30000 tt0000202 - - []; "
              "2x1 New Season 9.1 25000 tt0000203 2009 - []; 2x2 Episode 2 7.7 100 tt0000205 - - []; "
              "3x9 Special 6.5 20 - - - []");
    EXPECT_EQ(Q("SELECT string_agg(id || ':' || (updated_at > '2021-01-01'), ',' ORDER BY id) FROM tv_show"),
              "1:true,2:true,3:false");
    // New figures from the files do not change where the stored show is said to come from.
    EXPECT_EQ(Q("SELECT source FROM tv_show WHERE id = 1"), "pages");

    // Nothing new: a second run with changed files changes no stored show.
    pg().Exec(db_.name, "UPDATE tv_show SET updated_at = '2020-01-01'");
    fakesite::WriteDatasets(dir_, fakesite::TrapFixture());  // new modification times
    auto again = ImportFrom(dir_);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->outcome, ImportOutcome::Imported);
    EXPECT_EQ(again->stored.showsChanged, 0);
    EXPECT_EQ(again->stored.factsChanged, 0);
    EXPECT_EQ(Q("SELECT count(*) FROM tv_show WHERE updated_at > '2021-01-01'"), "0");
    // Still the three stored at first and the two added; the second run must not insert the same
    // episodes again.
    EXPECT_EQ(Q("SELECT count(*) FROM episodes WHERE tv_show_id = 1"), "5");

    // A fact the files change reaches the stored show; one they leave out stays.
    pg().Exec(db_.name, "UPDATE tv_show SET genres = 'Comedy', series_votes = 5 WHERE id = 2");
    auto files = fakesite::TrapFixture();
    // Replaces the first match only. If the fixture no longer holds the text, find returns npos
    // and replace throws, so the test fails instead of going on with unchanged files.
    auto replace = [](std::string& text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
    };
    // The two escaped bytes are "É" in UTF-8. The end year and the genres of this series both
    // become \N, the files' mark for a missing value.
    replace(files.basics, "\xC3\x89lan Vital\t0\t2020\t2020\t50\tDrama", "\xC3\x89lan Vital\t0\t2020\t\\N\t50\t\\N");
    replace(files.ratings, "tt0000102\t7.1\t1200\n", "");
    fakesite::WriteDatasets(dir_, files);
    auto facts = ImportFrom(dir_);
    ASSERT_TRUE(facts) << facts.error().message;
    // Only the second show counts: its end year goes from 2020 to null. The facts of the first are
    // the same as before.
    EXPECT_EQ(facts->stored.factsChanged, 1);
    // "2020--" is the start year, the dash between the years and a null end year. A missing end
    // year is thus taken over, while the genres, rating and votes that the files no longer give
    // keep their stored values, including the two set by hand.
    EXPECT_EQ(Q("SELECT coalesce(start_year::text, '-') || '-' || coalesce(end_year::text, '-') || ' ' || genres || "
                "' ' || series_rating || ' ' || series_votes FROM tv_show WHERE id = 2"),
              "2020-- Comedy 7.1 5");
}

}  // namespace
}  // namespace showdial::datasets
