// Tests of the runner's parts that need no database: file names, the migration set, the data
// source, the lock number and the error texts.
#include <gtest/gtest.h>

#include "platform/migrate/data_source.hpp"
#include "platform/migrate/errors.hpp"
#include "platform/migrate/source.hpp"
#include "platform/migrate/sql_handle.hpp"

namespace platform::migrate {
namespace {

TEST(FileNames, PatternAndVersion) {
    struct Case {
        std::string name;
        bool matches;
        std::uint64_t version = 0;
        std::string identifier = "";
        Direction direction = Direction::Up;
    };
    std::vector<Case> cases = {
        {"001_rating_schema.up.sql", true, 1, "rating_schema", Direction::Up},
        {"1_x.down.sql", true, 1, "x", Direction::Down},
        {"0042_a.b.up.sql", true, 42, "a.b", Direction::Up},
        // Greedy identifier: the last ".up." / ".down." decides the direction.
        {"7_x.up.y.down.sql", true, 7, "x.up.y", Direction::Down},
        {"3_.up.", true, 3, "", Direction::Up},
        {"18446744073709551615_max.up.sql", true, 18446744073709551615ull, "max", Direction::Up},
        {"18446744073709551616_over.up.sql", false},
        {"1_x.UP.sql", false},
        {"x_1.up.sql", false},
        {"1x.up.sql", false},
        {"1_x.up", false},
        {"_1.up.sql", false},
        {"README.md", false},
    };
    for (const auto& c : cases) {
        auto parsed = ParseFileName(c.name);
        ASSERT_EQ(parsed.has_value(), c.matches) << c.name;
        if (!c.matches) continue;
        EXPECT_EQ(parsed->version, c.version) << c.name;
        EXPECT_EQ(parsed->identifier, c.identifier) << c.name;
        EXPECT_EQ(parsed->direction, c.direction) << c.name;
    }
}

TEST(MigrationSet, SkipsNonMigrationsAndOrdersVersions) {
    static constexpr embed::File files[] = {
        {"m/010_ten.up.sql", "ten"}, {"m/002_two.up.sql", "two"}, {"m/002_two.down.sql", "undo two"},
        {"m/notes.txt", "skip"},     {"m/5_five.down.sql", "d5"}, {"m/sub/001_nested.up.sql", "nested"},
    };
    embed::Tree tree(files);
    auto source = Source::Open(tree, "m");
    ASSERT_TRUE(source.has_value()) << source.error().message;
    EXPECT_EQ(source->First(), 2u);
    EXPECT_EQ(source->Next(2), 5u);
    EXPECT_EQ(source->Next(5), 10u);
    EXPECT_EQ(source->Next(10), std::nullopt);
    EXPECT_EQ(source->Next(0), 2u);
    EXPECT_FALSE(source->Has(1)) << "files in sub-directories are not part of the set";
    EXPECT_TRUE(source->Has(5));
    EXPECT_FALSE(source->HasUp(5));
    EXPECT_EQ(*source->ReadUp(10), "ten");
    EXPECT_EQ(*source->ReadDown(2), "undo two");
    EXPECT_EQ(source->ReadDown(10).error().message, "read down for version 10 m: file does not exist");
    EXPECT_EQ(source->ReadUp(3).error().message, "read up for version 3 m: file does not exist");
}

TEST(MigrationSet, OpenFailures) {
    static constexpr embed::File dup[] = {{"m/1_a.up.sql", "a"}, {"m/01_b.up.sql", "b"}};
    embed::Tree dupTree(dup);
    EXPECT_EQ(Source::Open(dupTree, "m").error().message, "duplicate migration file: 1_a.up.sql");

    static constexpr embed::File sameVersionBothWays[] = {{"m/1_a.up.sql", "a"}, {"m/1_a.down.sql", "b"}};
    embed::Tree both(sameVersionBothWays);
    EXPECT_TRUE(Source::Open(both, "m").has_value());

    embed::Tree empty;
    EXPECT_EQ(Source::Open(empty, "database/migrations").error().message,
              "open database/migrations: file does not exist");
}

TEST(DataSource, Scheme) {
    struct Case {
        std::string dataSource;
        std::string scheme;  // empty: expect the error
        std::string error = "";
    };
    std::vector<Case> cases = {
        {"postgres://u:p@localhost:5432/db", "postgres"},
        {"postgresql:///db?host=/tmp", "postgresql"},
        {"mysql://x", "mysql"},
        {"", "", "URL cannot be empty"},
        {"host=localhost dbname=x", "", "no scheme"},
        {":5432", "", "no scheme"},
        // The text before ':' is not a scheme here; echoing it would show part of the password.
        {"host=db password=se:cret", "", "no scheme"},
        {"1abc://x", "", "no scheme"},
    };
    for (const auto& c : cases) {
        auto scheme = SchemeOf(c.dataSource);
        if (c.scheme.empty()) {
            ASSERT_FALSE(scheme.has_value()) << c.dataSource;
            EXPECT_EQ(scheme.error().message, c.error) << c.dataSource;
        } else {
            ASSERT_TRUE(scheme.has_value()) << c.dataSource;
            EXPECT_EQ(*scheme, c.scheme);
        }
    }
}

TEST(DataSource, PathRedactionAndConnectionForm) {
    struct Case {
        std::string url;
        std::string path;
        std::string redacted;
        std::string connection;
    };
    std::vector<Case> cases = {
        {"postgres://user:secret@host:5432/db?sslmode=disable", "/db", "postgres://user@host:5432/db?sslmode=disable",
         "postgres://user:secret@host:5432/db?sslmode=disable"},
        {"postgres://host", "", "postgres://host", "postgres://host"},
        {"postgres://u:p%40ss@h/db", "/db", "postgres://u@h/db", "postgres://u:p%40ss@h/db"},
        {"postgres://u@h/x/y?x-migrations-table=v&pool_max_conns=4&application_name=a", "/x/y",
         "postgres://u@h/x/y?x-migrations-table=v&pool_max_conns=4&application_name=a",
         "postgres://u@h/x/y?application_name=a"},
        {"postgresql:///db?host=/tmp&password=hidden&user=me", "/db", "postgresql:///db?host=/tmp&user=me",
         "postgresql:///db?host=/tmp&password=hidden&user=me"},
        {"postgres://h/db?x-only=1", "/db", "postgres://h/db?x-only=1", "postgres://h/db"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DatabasePath(c.url), c.path) << c.url;
        EXPECT_EQ(Redacted(c.url), c.redacted) << c.url;
        EXPECT_EQ(ConnectionURL(c.url), c.connection) << c.url;
    }
}

TEST(LockNumber, CrcTimesSaltModulo32Bits) {
    EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc32(""), 0u);
    // Reference values computed independently (zlib's crc32).
    EXPECT_EQ(LockId("public", "schema_migrations", "/showdial"), 1450245542u);
    EXPECT_EQ(LockId("public", "schema_migrations", "showdial"), 1493103511u);
    EXPECT_EQ(LockId("app", "versions", "/db"), 2130307558u);
}

TEST(ErrorText, PositionToLineAndColumn) {
    struct Case {
        std::string text;
        int position;
        int line;
        int column;
    };
    std::vector<Case> cases = {
        {"SELEC 1", 1, 1, 1},
        {"SELECT 1;\nSELEC 2", 11, 2, 1},
        {"SELECT 1;\r\nSELEC 2", 11, 2, 1},  // CR LF counts as one character
        {"a\r\nb\r\ncc X", 8, 3, 4},
        {"\n\n\nX", 4, 4, 1},
        {"é\nàX", 4, 2, 2},  // characters, not bytes
        {"abc", 2, 1, 2},
        {"ab\n", 3, 2, 0},  // the position of the LF itself
    };
    for (const auto& c : cases) {
        LineColumn at = PositionToLineColumn(c.text, c.position);
        EXPECT_EQ(at.line, c.line) << c.text << " @" << c.position;
        EXPECT_EQ(at.column, c.column) << c.text << " @" << c.position;
    }
}

TEST(ErrorText, StatementErrorsAndMigrationFailures) {
    EXPECT_EQ((StatementError{"try lock failed", 0, "SELECT pg_advisory_lock($1)", "conn closed"}).Text(),
              "try lock failed in line 0: SELECT pg_advisory_lock($1) (details: conn closed)");
    EXPECT_EQ((StatementError{"", 0, "TRUNCATE \"public\".\"t\"", "ERROR: boom (SQLSTATE XX000)"}).Text(),
              "ERROR: boom (SQLSTATE XX000) in line 0: TRUNCATE \"public\".\"t\"");

    std::string text = "CREATE TABLE a (x int);\r\nCREATE TABLEX b (y int);\r\n";
    ServerFailure syntax{"ERROR: syntax error at or near \"TABLEX\" (SQLSTATE 42601)", true,
                         "syntax error at or near \"TABLEX\"", "", 32};
    EXPECT_EQ(MigrationFailure(text, syntax).Text(),
              "migration failed: syntax error at or near \"TABLEX\" (column 8) in line 2: " + text +
                  " (details: ERROR: syntax error at or near \"TABLEX\" (SQLSTATE 42601))");

    ServerFailure withDetail{"ERROR: dup (SQLSTATE 23505)", true, "dup", "Key (id)=(1) already exists.", 0};
    EXPECT_EQ(MigrationFailure("INSERT", withDetail).Text(),
              "migration failed: dup, Key (id)=(1) already exists. in line 0: INSERT (details: ERROR: dup (SQLSTATE "
              "23505))");

    ServerFailure lost{"server closed the connection unexpectedly", false, "", "", 0};
    EXPECT_EQ(MigrationFailure("SELECT 1", lost).Text(),
              "migration failed in line 0: SELECT 1 (details: server closed the connection unexpectedly)");
}

TEST(ErrorText, QuoteAndJoin) {
    EXPECT_EQ(Quote(""), "\"\"");
    EXPECT_EQ(Quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
    EXPECT_EQ(Join(Error("a"), Error("b"))->message, "a\nb");
    EXPECT_EQ(Join(std::nullopt, Error("b"))->message, "b");
    EXPECT_EQ(Join(Error("a"), std::nullopt)->message, "a");
    EXPECT_FALSE(Join(std::nullopt, std::nullopt).has_value());
}

TEST(GenericSqlLayer, KnowsPostgresAndMysqlOnly) {
    for (const char* name : {"postgres", "mysql"}) {
        auto handle = SqlHandle::Open(name, "whatever");
        ASSERT_TRUE(handle.has_value()) << name;
        EXPECT_TRUE(handle->open());
        handle->Close();
        EXPECT_FALSE(handle->open());
    }
    struct Case {
        std::string name;
        std::string message;
    };
    std::vector<Case> cases = {
        {"", "sql: unknown driver \"\" (forgotten import?)"},
        {"sqlite3", "sql: unknown driver \"sqlite3\" (forgotten import?)"},
        {"Postgres", "sql: unknown driver \"Postgres\" (forgotten import?)"},
        {"pg\"x", "sql: unknown driver \"pg\\\"x\" (forgotten import?)"},
    };
    for (const auto& c : cases) EXPECT_EQ(SqlHandle::Open(c.name, "").error().message, c.message);
}

}  // namespace
}  // namespace platform::migrate
