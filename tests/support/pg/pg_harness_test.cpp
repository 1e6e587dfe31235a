/*
 * Runs gtest cases against the PostgreSQL server that PgServer::Get returns, checking separation
 * of databases, listen address, password settings, null and error reporting, and refusal of a bad
 * password. Each case fetches the server itself and relies on no table made by another. Queries go
 * through the harness, except in the last case, which opens a libpq connection from an edited URL.
 */
#include "tests/support/pg/pg_harness.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>

namespace sd::testing {
namespace {

TEST(PgHarness, DatabasesAreFreshAndSeparate) {
    PgServer& pg = PgServer::Get();
    const TestDatabase a = pg.CreateDatabase();
    const TestDatabase b = pg.CreateDatabase();
    ASSERT_NE(a.name, b.name);
    pg.Exec(a.name, "create table t (v int); insert into t values (1), (2)");
    EXPECT_EQ(pg.Scalar(a.name, "select count(*) from t"), "2");
    EXPECT_EQ(pg.Scalar(b.name, "select count(*) from information_schema.tables where table_name = 't'"), "0");
}

TEST(PgHarness, ServerListensOnLoopbackWithPasswordAuth) {
    PgServer& pg = PgServer::Get();
    EXPECT_EQ(pg.Scalar("postgres", "select inet_server_addr()::text"), "127.0.0.1/32");
    EXPECT_EQ(pg.Scalar("postgres", "select inet_server_port()"), std::to_string(pg.port()));
    EXPECT_EQ(pg.Scalar("postgres", "show password_encryption"), "scram-sha-256");
    EXPECT_EQ(pg.Scalar("postgres", "show server_version_num").substr(0, 2), "15");
}

TEST(PgHarness, QueryReportsNullsAndErrors) {
    PgServer& pg = PgServer::Get();
    // A union all promises no row order, so the order by is what makes rows[0] the null row.
    const auto rows = pg.Query("postgres", "select 1, null::text union all select 2, 'x' order by 1");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_FALSE(rows[0][1].has_value());
    EXPECT_EQ(rows[1][1], "x");
    EXPECT_THROW(pg.Exec("postgres", "select * from no_such_table"), std::runtime_error);
}

TEST(PgHarness, WrongPasswordIsRefused) {
    PgServer& pg = PgServer::Get();
    const TestDatabase db = pg.CreateDatabase();
    std::string url = db.url;
    // The password must occur in the URL: with npos as position, replace would throw
    // std::out_of_range.
    url.replace(url.find(pg.password()), pg.password().size(), "wrong");
    PGconn* c = PQconnectdb(url.c_str());
    EXPECT_NE(PQstatus(c), CONNECTION_OK);
    PQfinish(c);
}

}  // namespace
}  // namespace sd::testing
