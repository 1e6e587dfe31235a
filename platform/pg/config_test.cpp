/*
 * Checks how data source text, as a URL or as a keyword list, becomes connection parameters and
 * pool settings. Most tests run a table of texts through one parser and compare the whole outcome,
 * so a new case is usually one more row. The ParsePoolConfig tests look up single keys through the
 * two helpers, while the ParseDataSource tables compare complete parameter lists. The tests share
 * no state and open no connection, so they need no server and can run in any order.
 */
#include "platform/pg/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace platform::pg {
namespace {

using namespace std::chrono_literals;

// Gives the first value stored under key. The marker for a missing key keeps it apart from a key
// whose value is empty, and a repeated key goes unnoticed here.
std::string Get(const ConnParams& p, const std::string& key) {
    auto it = std::find_if(p.begin(), p.end(), [&](const auto& kv) { return kv.first == key; });
    return it == p.end() ? "<absent>" : it->second;
}

bool HasPoolKey(const ConnParams& p) {
    return std::any_of(p.begin(), p.end(), [](const auto& kv) { return kv.first.starts_with("pool_"); });
}

TEST(ParsePoolConfig, Defaults) {
    auto c = ParsePoolConfig("postgres://u:p@localhost:5432/db");
    ASSERT_TRUE(c) << c.error().message;
    // hardware_concurrency may return 0 when the count is unknown, and the floor of 4 covers that:
    // 2 threads give 4, 16 give 16.
    EXPECT_EQ(c->MaxConns, std::max<std::int32_t>(4, static_cast<std::int32_t>(std::thread::hardware_concurrency())));
    EXPECT_EQ(c->MinConns, 0);
    EXPECT_EQ(c->MaxConnLifetime, 1h);
    EXPECT_EQ(c->MaxConnLifetimeJitter, 0s);
    EXPECT_EQ(c->MaxConnIdleTime, 30min);
    EXPECT_EQ(c->HealthCheckPeriod, 1min);
    EXPECT_EQ(Get(c->conn, "connect_timeout"), "120");
}

TEST(ParsePoolConfig, SettingsInBothFormsAreReadAndRemoved) {
    // The same settings in both forms, with sslmode placed between pool keys so that taking those
    // out must leave their neighbour intact.
    const std::string settings[] = {
        "postgres://u:p@h:1/db?pool_max_conns=7&sslmode=disable&pool_min_conns=2&pool_max_conn_lifetime=1h30m"
        "&pool_max_conn_lifetime_jitter=10s&pool_max_conn_idle_time=90s&pool_health_check_period=250ms",
        "host=h port=1 user=u password=p dbname=db pool_max_conns=7 sslmode=disable pool_min_conns=2 "
        "pool_max_conn_lifetime=1h30m pool_max_conn_lifetime_jitter=10s pool_max_conn_idle_time=90s "
        "pool_health_check_period=250ms",
    };
    for (const auto& ds : settings) {
        SCOPED_TRACE(ds);
        auto c = ParsePoolConfig(ds);
        ASSERT_TRUE(c) << c.error().message;
        EXPECT_EQ(c->MaxConns, 7);
        EXPECT_EQ(c->MinConns, 2);
        EXPECT_EQ(c->MaxConnLifetime, 90min);
        EXPECT_EQ(c->MaxConnLifetimeJitter, 10s);
        EXPECT_EQ(c->MaxConnIdleTime, 90s);
        EXPECT_EQ(c->HealthCheckPeriod, 250ms);
        EXPECT_FALSE(HasPoolKey(c->conn));
        EXPECT_EQ(Get(c->conn, "host"), "h");
        EXPECT_EQ(Get(c->conn, "port"), "1");
        EXPECT_EQ(Get(c->conn, "user"), "u");
        EXPECT_EQ(Get(c->conn, "password"), "p");
        EXPECT_EQ(Get(c->conn, "dbname"), "db");
        EXPECT_EQ(Get(c->conn, "sslmode"), "disable");
        // A pool key passed on as a server setting would sit inside the options value, where
        // HasPoolKey, which looks at key names alone, would miss it.
        EXPECT_EQ(Get(c->conn, "options"), "<absent>");
    }
}

TEST(ParsePoolConfig, BadValues) {
    struct Case {
        std::string ds;
        std::string error;
    };
    // 99999999999 is a well-formed number but exceeds the 32-bit maximum of 2147483647, hence a
    // range error and not a syntax error. The quotes in '5 s' keep the space inside the value, so
    // the duration itself is refused and not the keyword list.
    const Case cases[] = {
        {"pool_max_conns=0", "pool_max_conns too small: 0"},
        {"pool_max_conns=-3", "pool_max_conns too small: -3"},
        {"pool_max_conns=many", "cannot parse pool_max_conns: parsing \"many\": invalid syntax"},
        {"pool_max_conns=99999999999", "cannot parse pool_max_conns: parsing \"99999999999\": value out of range"},
        {"pool_max_conns=", "cannot parse pool_max_conns: parsing \"\": invalid syntax"},
        {"pool_min_conns=x1", "cannot parse pool_min_conns: parsing \"x1\": invalid syntax"},
        {"pool_max_conn_lifetime=1", "invalid pool_max_conn_lifetime: "},
        {"pool_max_conn_lifetime_jitter='5 s'", "invalid pool_max_conn_lifetime_jitter: "},
        {"pool_max_conn_idle_time=soon", "invalid pool_max_conn_idle_time: "},
        {"pool_health_check_period=1d", "invalid pool_health_check_period: "},
        {"postgres://h/db?pool_max_conns=0", "pool_max_conns too small: 0"},
        {"postgres://h/db?pool_health_check_period=x", "invalid pool_health_check_period: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ds);
        auto r = ParsePoolConfig(c.ds);
        ASSERT_FALSE(r);
        // An expected text ending in a colon and a space is only a prefix: the cause after it may
        // be worded freely but must be there. Other texts must match in full.
        if (c.error.ends_with(": ")) {
            EXPECT_THAT(r.error().message, ::testing::StartsWith(c.error));
            EXPECT_GT(r.error().message.size(), c.error.size()) << "the cause is missing";
        } else {
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

TEST(ParsePoolConfig, GivenConnectTimeoutIsKept) {
    auto c = ParsePoolConfig("postgres://h/db?connect_timeout=5");
    ASSERT_TRUE(c);
    EXPECT_EQ(Get(c->conn, "connect_timeout"), "5");
    // Get stops at the first match, so only a count shows that the default was not added as a
    // second entry.
    EXPECT_EQ(std::count_if(c->conn.begin(), c->conn.end(), [](auto& kv) { return kv.first == "connect_timeout"; }), 1);
}

TEST(ParsePoolConfig, UnknownKeysBecomeServerSettings) {
    auto c = ParsePoolConfig("host=h search_path=app statement_timeout='5 s' options=-cwork_mem=4MB");
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(Get(c->conn, "search_path"), "<absent>");
    // The caller's own options come first, then the unknown keys in input order. The quotes around
    // 5 s are gone by then, so its space carries a backslash, without which the server would split
    // the value in two.
    EXPECT_EQ(Get(c->conn, "options"), "-cwork_mem=4MB -c search_path=app -c statement_timeout=5\\ s");
}

TEST(ParseDataSource, URLForms) {
    struct Case {
        std::string ds;
        ConnParams want;
    };
    // ConnParams is a vector, so order counts too: in the row with host=/tmp, dbname precedes host
    // because the query follows the path. Escapes are decoded after the split, which is why %40 in
    // the user name does not end it and %2F in the host does not start the path.
    const Case cases[] = {
        {"postgresql://", {}},
        {"postgres://localhost", {{"host", "localhost"}}},
        {"postgres://us%40er:p%3Ass%2F@h:5433/my%20db?sslmode=require",
         {{"user", "us@er"}, {"password", "p:ss/"}, {"host", "h"}, {"port", "5433"}, {"dbname", "my db"},
          {"sslmode", "require"}}},
        {"postgres://u@[::1]:6000/db", {{"user", "u"}, {"host", "::1"}, {"port", "6000"}, {"dbname", "db"}}},
        {"postgres://a:1,b:2/db", {{"host", "a,b"}, {"port", "1,2"}, {"dbname", "db"}}},
        {"postgres://%2Fvar%2Frun%2Fpostgresql/db", {{"host", "/var/run/postgresql"}, {"dbname", "db"}}},
        {"postgres:///db?host=/tmp", {{"dbname", "db"}, {"host", "/tmp"}}},
        {"postgres://u:@h", {{"user", "u"}, {"password", ""}, {"host", "h"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ds);
        auto r = ParseDataSource(c.ds);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, c.want);
    }
}

TEST(ParseDataSource, KeywordForms) {
    struct Case {
        std::string ds;
        ConnParams want;
    };
    // Empty text is valid and gives an empty list. A backslash keeps the next character literal,
    // both inside quotes (the apostrophe) and outside them (the space).
    const Case cases[] = {
        {"", {}},
        {"  host = h   port=1 ", {{"host", "h"}, {"port", "1"}}},
        {"password='it\\'s a secret' user=x", {{"password", "it's a secret"}, {"user", "x"}}},
        {"password=''", {{"password", ""}}},
        {"password=a\\ b", {{"password", "a b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ds);
        auto r = ParseDataSource(c.ds);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, c.want);
    }
}

TEST(ParseDataSource, MalformedTextNeverEchoesThePassword) {
    // Each text breaks at a different point: a word without an equals sign, an open quote, a bad
    // escape, an unclosed bracket, a query key without a value. In the second and third the fault
    // lies in the password itself, where quoting the offending piece would reveal it.
    const std::string cases[] = {
        "host=h password=topsecret99 stray",
        "host=h password='topsecret99",
        "postgres://u:topsecret99%zz@h/db",
        "postgres://u:topsecret99@[::1/db",
        "postgres://u:topsecret99@h/db?novalue",
    };
    for (const auto& ds : cases) {
        SCOPED_TRACE(ds);
        auto r = ParsePoolConfig(ds);
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error().message, ::testing::Not(::testing::HasSubstr("topsecret99")));
        // An empty message would pass the check above while telling the user nothing.
        EXPECT_FALSE(r.error().message.empty());
    }
}

}  // namespace
}  // namespace platform::pg
