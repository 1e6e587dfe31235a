// The runner against a real PostgreSQL server: each test gets a fresh, empty database.
#include "platform/migrate/runner.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/migrate/data_source.hpp"
#include "tests/migrate/test_db.hpp"

namespace platform::migrate {
namespace {

using migrate_testing::Db;
using migrate_testing::Session;
using migrate_testing::Table;
using migrate_testing::Value;

constexpr const char* kDir = "database/migrations";

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override { url_ = db_.url(); }

    Result<Runner> NewRunner(const embed::Tree& tree, Options options = {}) {
        auto source = Source::Open(tree, kDir);
        if (!source) return std::unexpected(source.error());
        return Runner::New(std::move(*source), url_, options);
    }
    Table VersionRow() { return db_.Query("SELECT version, dirty FROM schema_migrations"); }

    Db db_;
    std::string url_;
};

constexpr embed::File kThreeVersions[] = {
    {"database/migrations/1_one.up.sql", "CREATE TABLE one (x int);\r\nINSERT INTO one VALUES (1);\r\n"},
    {"database/migrations/1_one.down.sql", "DROP TABLE one;"},
    {"database/migrations/2_two.up.sql", "INSERT INTO one VALUES (2);"},
    {"database/migrations/3_three.up.sql", "  \r\n\t "},  // blank: skipped, but the version moves
};

TEST_F(RunnerTest, NewCreatesTheVersionTableAndUpAppliesEveryVersionInOrder) {
    embed::Tree tree(kThreeVersions);
    auto runner = NewRunner(tree);
    ASSERT_TRUE(runner.has_value()) << runner.error().message;
    EXPECT_EQ(runner->schema(), "public");
    // The name is the URL's path as written, slash included; it feeds the lock number.
    std::string name = url_.substr(url_.rfind('/') + 1, url_.find('?', url_.rfind('/')) - url_.rfind('/') - 1);
    EXPECT_EQ(runner->databaseName(), "/" + name);
    EXPECT_EQ(runner->lockId(), LockId("public", "schema_migrations", "/" + name));
    EXPECT_EQ(VersionRow(), Table{});

    auto up = runner->Up();
    ASSERT_TRUE(up.has_value()) << up.error().message;
    EXPECT_EQ(*up, UpOutcome::Done);
    EXPECT_EQ(VersionRow(), (Table{{Value("3"), Value("f")}}));
    EXPECT_EQ(db_.Query("SELECT x FROM one ORDER BY x"), (Table{{Value("1")}, {Value("2")}}));

    auto again = runner->Up();
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(*again, UpOutcome::NoChange);
    // Up gives its lock back on every way out.
    EXPECT_EQ(db_.Query("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"), (Table{{Value("0")}}));
}

TEST_F(RunnerTest, DatabaseNameComesFromTheServerWhenTheUrlHasNoPath) {
    // postgres://user:pw@host:port/name?q  ->  postgres://user:pw@host:port?dbname=name&q
    size_t slash = url_.rfind('/');
    size_t query = url_.find('?', slash);
    std::string name = url_.substr(slash + 1, query == std::string::npos ? std::string::npos : query - slash - 1);
    std::string rest = query == std::string::npos ? "" : "&" + url_.substr(query + 1);
    std::string noPath = url_.substr(0, slash) + "?dbname=" + name + rest;
    embed::Tree tree(kThreeVersions);
    auto source = Source::Open(tree, kDir);
    auto runner = Runner::New(std::move(*source), noPath);
    ASSERT_TRUE(runner.has_value()) << runner.error().message;
    EXPECT_EQ(runner->databaseName(), name);
    EXPECT_EQ(runner->lockId(), LockId("public", "schema_migrations", name));
}

TEST_F(RunnerTest, UpStartsAboveTheRecordedVersion) {
    embed::Tree tree(kThreeVersions);
    Db& db = db_;
    db.Exec("CREATE TABLE one (x int)");
    db.Exec("CREATE TABLE schema_migrations (version bigint not null primary key, dirty boolean not null)");
    db.Exec("INSERT INTO schema_migrations VALUES (1, false)");
    auto runner = NewRunner(tree);
    ASSERT_TRUE(runner.has_value()) << runner.error().message;
    ASSERT_TRUE(runner->Up().has_value());
    EXPECT_EQ(db.Query("SELECT x FROM one"), (Table{{Value("2")}}));
    EXPECT_EQ(VersionRow(), (Table{{Value("3"), Value("f")}}));
}

TEST_F(RunnerTest, RecordedStatesThatStopUp) {
    struct Case {
        std::string row;
        std::string error;
    };
    std::vector<Case> cases = {
        {"(2, true)", "Dirty database version 2. Fix and force version."},
        {"(7, false)",
         "no migration found for version 7: read down for version 7 database/migrations: file does not exist"},
    };
    embed::Tree tree(kThreeVersions);
    for (const auto& c : cases) {
        db_ = Db();
        url_ = db_.url();
        auto runner = NewRunner(tree);
        ASSERT_TRUE(runner.has_value()) << runner.error().message;
        db_.Exec("INSERT INTO schema_migrations VALUES " + c.row);
        auto up = runner->Up();
        ASSERT_FALSE(up.has_value()) << c.row;
        EXPECT_EQ(up.error().message, c.error);
        EXPECT_EQ(db_.Query("SELECT to_regclass('one')"), (Table{{Value()}})) << c.row;
    }
}

TEST_F(RunnerTest, BrokenFileReportsLineAndColumnAndLeavesNothingButADirtyRow) {
    constexpr embed::File files[] = {
        {"database/migrations/001_broken.up.sql",
         "CREATE TABLE first_one (x int);\r\n-- a comment line\r\nCREATE TABLEX second (y int);\r\n"},
    };
    embed::Tree tree(files);
    auto runner = NewRunner(tree);
    ASSERT_TRUE(runner.has_value()) << runner.error().message;
    auto up = runner->Up();
    ASSERT_FALSE(up.has_value());
    // The server puts the error at character 60, counting each CR; read over the text with CR LF as LF
    // that is line 3, column 10 (the column counts the CRs of the lines above).
    EXPECT_EQ(up.error().message, "migration failed: syntax error at or near \"TABLEX\" (column 10) in line 3: " +
                                      std::string(files[0].data) +
                                      " (details: ERROR: syntax error at or near \"TABLEX\" (SQLSTATE 42601))");
    EXPECT_EQ(VersionRow(), (Table{{Value("1"), Value("t")}}));
    EXPECT_EQ(db_.Query("SELECT to_regclass('first_one')"), (Table{{Value()}}))
        << "the file's statements run as one transaction";
}

TEST_F(RunnerTest, ServerDetailJoinsTheSummary) {
    constexpr embed::File files[] = {
        {"database/migrations/1_dup.up.sql", "CREATE TABLE u (id int primary key);\nINSERT INTO u VALUES (1), (1);\n"},
    };
    embed::Tree tree(files);
    auto runner = NewRunner(tree);
    ASSERT_TRUE(runner.has_value()) << runner.error().message;
    auto up = runner->Up();
    ASSERT_FALSE(up.has_value());
    EXPECT_EQ(up.error().message,
              "migration failed: duplicate key value violates unique constraint \"u_pkey\", Key (id)=(1) already "
              "exists. in line 0: " +
                  std::string(files[0].data) +
                  " (details: ERROR: duplicate key value violates unique constraint \"u_pkey\" (SQLSTATE 23505))");
}

TEST_F(RunnerTest, UpGivesUpWhenAnotherSessionHoldsTheLock) {
    embed::Tree tree(kThreeVersions);
    auto runner = NewRunner(tree, Options{.lockTimeout = std::chrono::milliseconds(300)});
    ASSERT_TRUE(runner.has_value()) << runner.error().message;
    Session other(url_);
    other.Exec("SELECT pg_advisory_lock(" + std::to_string(runner->lockId()) + ")");

    auto up = runner->Up();
    ASSERT_FALSE(up.has_value());
    EXPECT_EQ(up.error().message, "timeout: can't acquire database lock");
    EXPECT_EQ(VersionRow(), Table{}) << "nothing ran without the lock";

    // The cancelled wait leaves the connection usable: once the lock is free, Up runs.
    other.Exec("SELECT pg_advisory_unlock(" + std::to_string(runner->lockId()) + ")");
    auto retry = runner->Up();
    ASSERT_TRUE(retry.has_value()) << retry.error().message;
    EXPECT_EQ(VersionRow(), (Table{{Value("3"), Value("f")}}));
}

TEST_F(RunnerTest, ConcurrentRunnersApplyEachVersionOnce) {
    // Without the lock both runners would see no version and run the file twice; the second
    // CREATE TABLE (no "if not exists") would fail.
    constexpr embed::File files[] = {
        {"database/migrations/1_slow.up.sql", "SELECT pg_sleep(0.3);\nCREATE TABLE once (x int);\n"},
    };
    embed::Tree tree(files);
    auto first = NewRunner(tree);
    auto second = NewRunner(tree);
    ASSERT_TRUE(first.has_value() && second.has_value());
    Result<UpOutcome> a, b;
    std::thread other([&] { b = second->Up(); });
    a = first->Up();
    other.join();
    ASSERT_TRUE(a.has_value()) << a.error().message;
    ASSERT_TRUE(b.has_value()) << b.error().message;
    EXPECT_NE(*a, *b) << "one runner applies the version, the other finds nothing to do";
    EXPECT_EQ(VersionRow(), (Table{{Value("1"), Value("f")}}));
}

TEST_F(RunnerTest, DefaultLockTimeoutIsFifteenSeconds) { EXPECT_EQ(Options{}.lockTimeout, std::chrono::seconds(15)); }

TEST_F(RunnerTest, DataSourcesThatCannotOpen) {
    embed::Tree tree(kThreeVersions);
    std::string closedPort = "postgres://someone:topsecret@127.0.0.1:1/nowhere?sslmode=disable";
    struct Case {
        std::string dataSource;
        std::string prefix;
    };
    std::vector<Case> cases = {
        {"", "failed to parse scheme from database URL: URL cannot be empty"},
        {"host=127.0.0.1 dbname=x password=a:b", "failed to parse scheme from database URL: no scheme"},
        {"mysql://root@localhost/db", "database driver: unknown driver mysql (forgotten import?)"},
        {closedPort, "failed to open database, \"postgres://someone@127.0.0.1:1/nowhere?sslmode=disable\": "},
    };
    for (const auto& c : cases) {
        auto source = Source::Open(tree, kDir);
        ASSERT_TRUE(source.has_value());
        auto runner = Runner::New(std::move(*source), c.dataSource);
        ASSERT_FALSE(runner.has_value()) << c.dataSource;
        EXPECT_TRUE(runner.error().message.starts_with(c.prefix)) << runner.error().message;
        EXPECT_EQ(runner.error().message.find("topsecret"), std::string::npos) << runner.error().message;
    }
}

}  // namespace
}  // namespace platform::migrate
