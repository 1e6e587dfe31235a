// The migration step inside the whole start-up of the built server: its log lines come before
// "server started", a set-up failure is printed and serving starts anyway, a failed migration ends
// the process with status 1 before the server starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/migrate/test_db.hpp"
#include "tests/support/server/stack.hpp"

namespace {

using migrate_testing::Db;
using migrate_testing::Table;
using migrate_testing::Value;
using showdial::testing::Stack;
using showdial::testing::StackOptions;
using ::testing::HasSubstr;
using ::testing::Not;

StackOptions WithDatabase(const std::string& dataSource, bool ready = true) {
    return {.dataSource = dataSource, .waitUntilReady = ready};
}

TEST(StartupMigration, MigratesAnEmptyDatabaseBeforeServing) {
    Db db;
    auto server = Stack::Start(WithDatabase(db.url()));
    ASSERT_TRUE(server.has_value()) << server.error().message;
    std::string log = (*server)->Stderr();
    size_t done = log.find(" INFO migration done\n");
    ASSERT_NE(done, std::string::npos) << log;
    EXPECT_LT(done, log.find(" INFO server started ")) << log;
    EXPECT_EQ(db.Query("SELECT version, dirty FROM schema_migrations"), (Table{{Value(std::to_string(migrate_testing::NewestMigrationVersion())), Value("f")}}));
    EXPECT_EQ(db.Query("SELECT count(*) FROM tv_show"), (Table{{Value("0")}}));
    (*server)->Stop();

    auto again = Stack::Start(WithDatabase(db.url()));
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_THAT((*again)->Stderr(), HasSubstr(" INFO migration has no changes\n"));
}

// The README documents both data source forms; the keyword/value one is migrated like a URL.
// (Text of neither form still prints "no scheme": see tests/migrate/step_test.cpp.)
TEST(StartupMigration, KeywordValueDataSourceIsMigrated) {
    Db db;
    auto server = Stack::Start(WithDatabase(db.db.keywords));
    ASSERT_TRUE(server.has_value()) << server.error().message;
    EXPECT_THAT((*server)->Stdout(), Not(HasSubstr("no scheme")));
    EXPECT_THAT((*server)->Stderr(), HasSubstr(" INFO migration done\n"));
    EXPECT_THAT((*server)->Stderr(), HasSubstr(" INFO server started "));
    EXPECT_EQ(db.Query("SELECT version, dirty FROM schema_migrations"),
              (Table{{Value(std::to_string(migrate_testing::NewestMigrationVersion())), Value("f")}}));
}

TEST(StartupMigration, NewerVersionInTheDatabaseEndsTheProcess) {
    Db db;
    db.Exec(
        "CREATE TABLE schema_migrations (version bigint not null primary key, dirty boolean not null);"
        "INSERT INTO schema_migrations VALUES (1000, false)");
    auto server = Stack::Start(WithDatabase(db.url(), false));
    ASSERT_TRUE(server.has_value()) << server.error().message;
    EXPECT_EQ((*server)->WaitExit(std::chrono::seconds(120)), 1);
    std::string log = (*server)->Stderr();
    EXPECT_THAT(log, HasSubstr(" ERROR cannot migrate error=\"no migration found for version 1000: read down for "
                               "version 1000 database/migrations: file does not exist\"\n"));
    EXPECT_THAT(log, Not(HasSubstr("server started")));
    EXPECT_EQ(db.Query("SELECT version, dirty FROM schema_migrations"), (Table{{Value("1000"), Value("f")}}));
}

}  // namespace
