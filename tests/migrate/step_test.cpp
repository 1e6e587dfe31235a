// The start-up migration step against a real PostgreSQL server, with the migration set the server
// carries (cmd/database/migrations) or small trees made for one test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "basekit/app/migrate.hpp"
#include "cmd/database/migrations.hpp"
#include "tests/migrate/test_db.hpp"

namespace basekit::app {
namespace {

using migrate_testing::Db;
using migrate_testing::Table;
using migrate_testing::Value;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

constexpr std::string_view kFirstMigration = "database/migrations/001_rating_schema.up.sql";

struct StepRun {
    std::string printed;  // standard output of the step
    std::string logged;   // standard error (log lines)
};

// The set as it was before any later migration, so that the tests of the first schema and of the
// version bookkeeping keep their meaning while migrations are added.
const platform::embed::Tree& FirstMigrationOnly() {
    static const std::string text{*showdial::database::MigrationFiles().ReadFile(kFirstMigration)};
    static const platform::embed::File files[] = {{kFirstMigration, text}};
    static const platform::embed::Tree tree{files};
    return tree;
}

class StepTest : public ::testing::Test {
protected:
    void SetUp() override {
        url_ = db_.url();
        database_ = AppDatabase{"postgres", url_, true};
    }

    StepRun Run(const platform::embed::Tree& files = showdial::database::MigrationFiles()) {
        std::ostringstream printed;
        ::testing::internal::CaptureStderr();
        MigrateWith(database_, files, MigrateOptions{.out = &printed});
        return {printed.str(), ::testing::internal::GetCapturedStderr()};
    }
    // RunToEnd leaves standard error alone, so that a death test sees the log lines.
    void RunToEnd(const platform::embed::Tree& files = showdial::database::MigrationFiles()) {
        std::ostringstream printed;
        MigrateWith(database_, files, MigrateOptions{.out = &printed});
    }
    Table VersionRow() { return db_.Query("SELECT version, dirty FROM schema_migrations"); }
    Table UserTables() {
        return db_.Query("SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' ORDER BY 1");
    }

    Db db_;
    std::string url_;
    AppDatabase database_;
};

TEST_F(StepTest, EmptyDatabaseGetsTheSchemaAndVersionOne) {
    StepRun run = Run(FirstMigrationOnly());
    EXPECT_EQ(run.printed, "");
    EXPECT_THAT(run.logged,
                MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} INFO migration done\n"));
    EXPECT_EQ(VersionRow(), (Table{{Value("1"), Value("f")}}));
    EXPECT_EQ(UserTables(), (Table{{Value("episodes")}, {Value("schema_migrations")}, {Value("tv_show")}}));

    Db& db = db_;
    Table columns = db.Query(
        "SELECT table_name, column_name, data_type, is_nullable, coalesce(column_default, '') FROM "
        "information_schema.columns WHERE table_schema = 'public' AND table_name <> 'schema_migrations' "
        "ORDER BY table_name, ordinal_position");
    auto col = [](const char* t, const char* c, const char* type, const char* nullable, const char* def) {
        return std::vector<Value>{Value(t), Value(c), Value(type), Value(nullable), Value(def)};
    };
    EXPECT_EQ(columns, (Table{
                           col("episodes", "id", "integer", "NO", "nextval('episodes_id_seq'::regclass)"),
                           col("episodes", "tv_show_id", "integer", "NO", ""),
                           col("episodes", "season", "integer", "NO", ""),
                           col("episodes", "episode", "integer", "NO", ""),
                           col("episodes", "released", "date", "YES", ""),
                           col("episodes", "name", "character varying", "NO", ""),
                           col("episodes", "plot", "text", "NO", "''::text"),
                           col("episodes", "avg_rating", "real", "NO", "0"),
                           col("episodes", "vote_count", "integer", "NO", "0"),
                           col("tv_show", "id", "integer", "NO", "nextval('tv_show_id_seq'::regclass)"),
                           col("tv_show", "name", "character varying", "NO", ""),
                           col("tv_show", "tt_imdb", "character varying", "NO", ""),
                           col("tv_show", "popularity", "integer", "NO", "0"),
                           col("tv_show", "created_at", "timestamp without time zone", "NO", "now()"),
                           col("tv_show", "updated_at", "timestamp without time zone", "NO", "now()"),
                       }));
    EXPECT_EQ(
        db.Query("SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = 'public' AND tablename = "
                 "'tv_show' AND indexname LIKE 'idx_%' ORDER BY 1"),
        (Table{{Value("idx_tv_show_name"), Value("CREATE INDEX idx_tv_show_name ON public.tv_show USING btree (name)")},
               {Value("idx_tv_show_tt_imdb"),
                Value("CREATE INDEX idx_tv_show_tt_imdb ON public.tv_show USING btree (tt_imdb)")},
               {Value("idx_tv_show_updated_at"),
                Value("CREATE INDEX idx_tv_show_updated_at ON public.tv_show USING btree (updated_at)")}}));
    EXPECT_EQ(db.Query("SELECT count(*) FROM pg_indexes WHERE tablename = 'episodes'"), (Table{{Value("1")}}))
        << "episodes has no index besides its key";
    EXPECT_EQ(db.Query("SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid = 'episodes'::regclass "
                       "AND contype = 'f'"),
              (Table{{Value("FOREIGN KEY (tv_show_id) REFERENCES tv_show(id)")}}));

    // The schema behaves as the queries expect: duplicate ttids are allowed, a show with episodes
    // cannot be deleted.
    db.Exec("INSERT INTO tv_show (\"name\", tt_imdb) VALUES ('A', 'tt1'), ('B', 'tt1')");
    db.Exec("INSERT INTO episodes (tv_show_id, season, episode, \"name\") SELECT id, 1, 1, 'x' FROM tv_show LIMIT 1");
    EXPECT_THROW(db.Exec("DELETE FROM tv_show"), std::runtime_error);
}

TEST_F(StepTest, SecondRunHasNoChanges) {
    Run(FirstMigrationOnly());
    StepRun second = Run(FirstMigrationOnly());
    EXPECT_EQ(second.printed, "");
    EXPECT_THAT(second.logged, HasSubstr(" INFO migration has no changes\n"));
    EXPECT_THAT(second.logged, Not(HasSubstr("migration done")));
    EXPECT_EQ(VersionRow(), (Table{{Value("1"), Value("f")}}));
}

TEST_F(StepTest, TablesWithoutVersionRowAreMigratedAgainHarmlessly) {
    Run(FirstMigrationOnly());
    Db& db = db_;
    db.Exec("INSERT INTO tv_show (\"name\", tt_imdb) VALUES ('Kept', 'tt9')");
    db.Exec("DROP TABLE schema_migrations");
    StepRun run = Run(FirstMigrationOnly());
    EXPECT_THAT(run.logged, HasSubstr(" INFO migration done\n"));
    EXPECT_EQ(VersionRow(), (Table{{Value("1"), Value("f")}}));
    EXPECT_EQ(db.Query("SELECT \"name\" FROM tv_show"), (Table{{Value("Kept")}}));

    db.Exec("TRUNCATE schema_migrations");  // table present, no row
    EXPECT_THAT(Run(FirstMigrationOnly()).logged, HasSubstr(" INFO migration done\n"));
    EXPECT_EQ(VersionRow(), (Table{{Value("1"), Value("f")}}));
}

TEST_F(StepTest, WholeSetReachesTheNewestVersionAndKeepsTheFirstSchema) {
    Run(FirstMigrationOnly());
    db_.Exec("INSERT INTO tv_show (\"name\", tt_imdb) VALUES ('Kept', 'tt9')");
    StepRun run = Run();
    EXPECT_THAT(run.logged, HasSubstr(" INFO migration done\n"));

    EXPECT_EQ(VersionRow(), (Table{{Value(std::to_string(migrate_testing::NewestMigrationVersion())), Value("f")}}));
    EXPECT_EQ(db_.Query("SELECT \"name\", source FROM tv_show"), (Table{{Value("Kept"), std::nullopt}}));
    EXPECT_EQ(db_.Query("SELECT column_name, data_type FROM information_schema.columns WHERE table_name = "
                        "'episodes' AND column_name IN ('air_year', 'tt_imdb') ORDER BY 1"),
              (Table{{Value("air_year"), Value("integer")}, {Value("tt_imdb"), Value("character varying")}}));
}

// The set up to the episode sources, before the rules on stored values held.
const platform::embed::Tree& BeforeShowFacts() {
    static const std::vector<std::string> names = {"database/migrations/001_rating_schema.up.sql",
                                                   "database/migrations/002_episode_sources.up.sql",
                                                   "database/migrations/003_datasets.up.sql"};
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (const auto& n : names) out.emplace_back(*showdial::database::MigrationFiles().ReadFile(n));
        return out;
    }();
    static const platform::embed::File files[] = {{names[0], texts[0]}, {names[1], texts[1]}, {names[2], texts[2]}};
    static const platform::embed::Tree tree{files};
    return tree;
}

TEST_F(StepTest, StoredRowsThatBreakTheValueRulesAreMendedAndTheMendingLogged) {
    Run(BeforeShowFacts());
    db_.Exec("INSERT INTO tv_show (id, \"name\", tt_imdb) VALUES (1, 'Bad', 'tt1'), (2, 'Good', 'tt2')");
    db_.Exec(
        "INSERT INTO episodes (id, tv_show_id, season, episode, \"name\", avg_rating, vote_count, air_year, tt_imdb)"
        " VALUES (1, 1, 1, 1, 'inf', 'Infinity', 5, 2001, NULL), (2, 1, 1, 2, 'nan', 'NaN', 5, 2001, NULL),"
        " (3, 1, -3, 3, 'season', 7, -7, 2001, NULL), (4, 1, 1, 1215752191, 'wrapped', 7, 5, 123456, NULL),"
        " (5, 1, 2, 1, 'first', 8, 5, 2002, 'tt10'), (6, 1, 2, 2, 'again', 8, 5, 2002, 'tt10'),"
        " (7, 1, 3, 1, 'card', 6, 5, 2003, NULL), (8, 1, 3, 1, 'card copy', 6, 5, 2003, NULL),"
        " (9, 1, 3, 0, 'no number', 6, 5, 2003, NULL), (10, 1, 3, 0, 'no number either', 6, 5, 2003, NULL),"
        " (11, 2, 1, 1, 'fine', 9.5, 100, 2010, 'tt20')");
    StepRun run = Run();
    EXPECT_THAT(run.logged, HasSubstr(" INFO migration done\n"));
    for (const char* line :
         {"WARN migration warning message=\"mended 2 episodes: a rating outside 0-10 or not finite is now no rating\"",
          "WARN migration warning message=\"mended 1 episodes: a negative vote count is now 0\"",
          "WARN migration warning message=\"mended 1 episodes: a season outside 0-10000 is now 0\"",
          "WARN migration warning message=\"mended 1 episodes: an episode number outside 0-100000 is now 0\"",
          "WARN migration warning message=\"mended 1 episodes: a year outside 1-9999 is now unknown\"",
          "WARN migration warning message=\"removed 1 repeated episodes (the same title id in one show)\"",
          "WARN migration warning message=\"removed 1 repeated episodes (the same season and number in one show)\""}) {
        EXPECT_THAT(run.logged, HasSubstr(line));
    }
    EXPECT_THAT(run.logged, Not(HasSubstr("skipping")));  // plain notices stay out of the log
    EXPECT_EQ(db_.Query("SELECT id, season, episode, avg_rating::text, vote_count, coalesce(air_year::text, '-')"
                        " FROM episodes ORDER BY id"),
              (Table{{Value("1"), Value("1"), Value("1"), Value("0"), Value("0"), Value("2001")},
                     {Value("2"), Value("1"), Value("2"), Value("0"), Value("0"), Value("2001")},
                     {Value("3"), Value("0"), Value("3"), Value("7"), Value("0"), Value("2001")},
                     {Value("4"), Value("1"), Value("0"), Value("7"), Value("5"), Value("-")},
                     {Value("5"), Value("2"), Value("1"), Value("8"), Value("5"), Value("2002")},
                     {Value("7"), Value("3"), Value("1"), Value("6"), Value("5"), Value("2003")},
                     {Value("9"), Value("3"), Value("0"), Value("6"), Value("5"), Value("2003")},
                     {Value("10"), Value("3"), Value("0"), Value("6"), Value("5"), Value("2003")},
                     {Value("11"), Value("1"), Value("1"), Value("9.5"), Value("100"), Value("2010")}}));

    // From now on the database refuses what the sources refuse.
    db_.Exec("SELECT setval('episodes_id_seq', 100)");
    for (const char* bad : {
             "INSERT INTO episodes (tv_show_id, season, episode, \"name\", avg_rating) VALUES (2, 1, 5, 'x', 'NaN')",
             "INSERT INTO episodes (tv_show_id, season, episode, \"name\", avg_rating) VALUES (2, 1, 5, 'x', 10.5)",
             "INSERT INTO episodes (tv_show_id, season, episode, \"name\", vote_count) VALUES (2, 1, 5, 'x', -1)",
             "INSERT INTO episodes (tv_show_id, season, episode, \"name\") VALUES (2, 10001, 5, 'x')",
             "INSERT INTO episodes (tv_show_id, season, episode, \"name\") VALUES (2, 1, 100001, 'x')",
             "INSERT INTO episodes (tv_show_id, season, episode, \"name\", tt_imdb) VALUES (2, 4, 4, 'x', 'tt20')",
             "INSERT INTO episodes (tv_show_id, season, episode, \"name\") VALUES (1, 3, 1, 'x')",
             "UPDATE tv_show SET series_rating = 'Infinity' WHERE id = 2",
             "UPDATE tv_show SET series_votes = -7 WHERE id = 2",
         }) {
        EXPECT_THROW(db_.Exec(bad), std::runtime_error) << bad;
    }
    // Unnumbered episodes may repeat, and the same number under another title id is another episode.
    db_.Exec("INSERT INTO episodes (tv_show_id, season, episode, \"name\") VALUES (2, 0, 0, 'a'), (2, 0, 0, 'b')");
    db_.Exec("INSERT INTO episodes (tv_show_id, season, episode, \"name\", tt_imdb) VALUES (2, 1, 1, 'c', 'tt21')");
}

TEST_F(StepTest, MigrationDisabled) {
    database_.Migrate = false;
    database_.DriverName = "";  // not even looked at
    StepRun run = Run();
    EXPECT_EQ(run.printed, "");
    EXPECT_THAT(run.logged, HasSubstr(" INFO migration disabled\n"));
    EXPECT_EQ(UserTables(), Table{});
}

using StepDeathTest = StepTest;

TEST_F(StepDeathTest, NewerVersionInTheDatabaseEndsTheProcess) {
    Run(FirstMigrationOnly());
    db_.Exec("UPDATE schema_migrations SET version = 2");
    EXPECT_EXIT(RunToEnd(FirstMigrationOnly()), ::testing::ExitedWithCode(1),
                "ERROR cannot migrate error=\"no migration found for version 2: read down for version 2 "
                "database/migrations: file does not exist\"");
}

TEST_F(StepDeathTest, DirtyVersionEndsTheProcess) {
    Run(FirstMigrationOnly());
    db_.Exec("UPDATE schema_migrations SET dirty = true");
    EXPECT_EXIT(RunToEnd(FirstMigrationOnly()), ::testing::ExitedWithCode(1),
                "ERROR cannot migrate error=\"Dirty database version 1. Fix and force version.\"");
}

TEST_F(StepDeathTest, BrokenFileEndsTheProcessWithLineAndColumn) {
    constexpr platform::embed::File files[] = {
        {"database/migrations/001_broken.up.sql", "CREATE TABLE a (x int);\nSELEC 1;\n"},
    };
    platform::embed::Tree tree(files);
    EXPECT_EXIT(
        RunToEnd(tree), ::testing::ExitedWithCode(1),
        "ERROR cannot migrate error=\"migration failed: syntax error at or near \\\\\"SELEC\\\\\" \\(column 1\\) "
        "in line 2: CREATE TABLE a \\(x int\\);\\\\nSELEC 1;\\\\n \\(details: ERROR: syntax error");
    EXPECT_EQ(VersionRow(), (Table{{Value("1"), Value("t")}}));
    EXPECT_EQ(UserTables(), (Table{{Value("schema_migrations")}}));
}

TEST_F(StepDeathTest, ASchemaThatRefusesCreateEndsTheProcess) {
    // A role of its own without CREATE on the schema (PostgreSQL 15 grants it to nobody by default).
    db_.Exec("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'no_create') THEN "
             "CREATE ROLE no_create LOGIN PASSWORD 'no-create-pw'; END IF; END $$");
    db_.Exec("REVOKE CREATE ON SCHEMA public FROM PUBLIC");
    auto& pg = sd::testing::PgServer::Get();
    database_.DataSource = "postgres://no_create:no-create-pw@" + pg.host() + ":" + std::to_string(pg.port()) + "/" +
                           db_.db.name + "?sslmode=disable";
    EXPECT_EXIT(RunToEnd(), ::testing::ExitedWithCode(1), "ERROR cannot migrate error=.*permission denied for schema");
    EXPECT_EQ(UserTables(), Table{});
}

TEST_F(StepTest, SetUpFailuresArePrintedAndStartUpGoesOn) {
    struct Case {
        std::string driver;
        std::string dataSource;
        std::string printed;
    };
    std::vector<Case> cases = {
        {"", url_, "sql: unknown driver \"\" (forgotten import?)\n"},
        {"sqlite3", url_, "sql: unknown driver \"sqlite3\" (forgotten import?)\n"},
        // Neither a URL nor keyword/value pairs (a word without '='): the text is never echoed.
        {"postgres", "host=127.0.0.1 port=5432 dbname=showdial password=se:cret stray",
         "failed to parse scheme from database URL: no scheme\n"},
        {"postgres", "", "failed to parse scheme from database URL: URL cannot be empty\n"},
        {"mysql", "mysql://root@127.0.0.1/x", "database driver: unknown driver mysql (forgotten import?)\n"},
    };
    for (const auto& c : cases) {
        database_ = AppDatabase{c.driver, c.dataSource, true};
        StepRun run = Run();
        EXPECT_EQ(run.printed, c.printed) << c.driver << " " << c.dataSource;
        EXPECT_EQ(run.logged, "") << c.driver << " " << c.dataSource;
    }
    EXPECT_EQ(UserTables(), Table{}) << "nothing was migrated";
}

// The keyword/value form reaches the same database as the URL form: the whole set is applied, and
// a second run in the other form finds nothing to do.
TEST_F(StepTest, KeywordValueDataSourceIsMigrated) {
    database_ = AppDatabase{"postgres", db_.db.keywords, true};
    StepRun run = Run();
    EXPECT_EQ(run.printed, "");
    EXPECT_THAT(run.logged, HasSubstr("INFO migration done\n"));
    EXPECT_EQ(VersionRow(), (Table{{Value(std::to_string(migrate_testing::NewestMigrationVersion())), Value("f")}}));

    database_ = AppDatabase{"postgres", url_, true};
    EXPECT_THAT(Run().logged, HasSubstr("INFO migration has no changes\n"));
}

TEST_F(StepTest, UnreachableKeywordValueDatabaseIsPrintedWithoutItsPassword) {
    database_.DataSource = "host=127.0.0.1 port=1 user=showdial password='hun ter2' dbname=showdial sslmode=disable";
    StepRun run = Run();
    EXPECT_THAT(run.printed, testing::StartsWith("failed to open database, "));
    EXPECT_THAT(run.printed, Not(HasSubstr("hun")));
    EXPECT_THAT(run.printed, Not(HasSubstr("no scheme")));
    EXPECT_EQ(run.logged, "");
}

TEST_F(StepTest, MissingMigrationDirectoryIsPrinted) {
    constexpr platform::embed::File files[] = {{"elsewhere/001_x.up.sql", "SELECT 1"}};
    platform::embed::Tree tree(files);
    EXPECT_EQ(Run(tree).printed,
              "failed to init driver with path database/migrations: open database/migrations: file does not exist\n");
    constexpr platform::embed::File dup[] = {{"database/migrations/1_a.up.sql", "SELECT 1"},
                                             {"database/migrations/01_b.up.sql", "SELECT 2"}};
    platform::embed::Tree dupTree(dup);
    EXPECT_EQ(Run(dupTree).printed,
              "failed to init driver with path database/migrations: duplicate migration file: 1_a.up.sql\n");
    EXPECT_EQ(UserTables(), Table{});
}

TEST_F(StepTest, UnreachableDatabaseIsPrintedWithoutItsPassword) {
    database_.DataSource = "postgres://showdial:hunter2@127.0.0.1:1/showdial?sslmode=disable";
    StepRun run = Run();
    EXPECT_THAT(
        run.printed,
        testing::StartsWith("failed to open database, \"postgres://showdial@127.0.0.1:1/showdial?sslmode=disable\": "));
    EXPECT_THAT(run.printed, Not(HasSubstr("hunter2")));
    EXPECT_EQ(run.logged, "");
}

}  // namespace
}  // namespace basekit::app
