// A single connection against a real server: values in both directions, error texts, the
// statement cache, batches and transactions.
#include "platform/pg/conn.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "platform/pg/tx.hpp"
#include "tests/support/pg/pg_harness.hpp"

namespace platform::pg {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;

// Drives one Conn per test against a real server and compares what comes back with exact values
// and exact error texts. The suite shares a single database, while each test opens a new session,
// so temporary tables, session settings and prepared statements made in one test are not visible
// in the next. Ordinary tables do stay behind for the rest of the suite. Checks run through the
// same connection, except where another session's view is wanted, as after the transaction test.
class ConnTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { db_ = sd::testing::PgServer::Get().CreateDatabase(); }
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so tests may dereference conn_
        // without checking it.
        auto c = Conn::Connect(ctx_, db_.url);
        ASSERT_TRUE(c) << c.error().message;
        conn_ = std::move(*c);
    }
    // pg_prepared_statements lists only the current session's statements, so the count must run on
    // conn_ itself. The counting query is prepared too, but its text differs from sql and it does
    // not count itself. A failed query yields "-1". EXPECT is used because ASSERT cannot return
    // from a non-void function.
    std::string PreparedCount(std::string_view sql) {
        std::int64_t n = -1;
        auto st = conn_->QueryRow(ctx_, "select count(*) from pg_prepared_statements where statement = $1", sql)
                      .Scan(&n);
        EXPECT_TRUE(st) << st.error().message;
        return std::to_string(n);
    }

    static inline sd::testing::TestDatabase db_;
    // Has no deadline or stop request, so a call that the server never answers blocks the test.
    Context ctx_ = Context::Background();
    std::unique_ptr<Conn> conn_;
};

DbDate Date(int y, unsigned m, unsigned d) { return DbDate{sys_days{year{y} / month{m} / day{d}}, kFinite, true}; }

TEST_F(ConnTest, DatesRoundTripThroughTheServer) {
    struct Case {
        DbDate value;
        std::string text;  // the server's own rendering
    };
    // The finite dates sit on and around the epochs: 2000-01-01 is PostgreSQL's day zero and
    // 1969-12-31 is one day before Unix time starts. Chrono counts a year 0, which the server
    // calls 1 BC, hence "0001-03-01 BC" for year 0. A default DbDate is bound as NULL.
    const Case cases[] = {
        {Date(2008, 1, 20), "2008-01-20"},
        {Date(2000, 1, 1), "2000-01-01"},
        {Date(1969, 12, 31), "1969-12-31"},
        {Date(0, 3, 1), "0001-03-01 BC"},
        {DbDate{{}, kInfinity, true}, "infinity"},
        {DbDate{{}, kNegativeInfinity, true}, "-infinity"},
        {DbDate{}, "NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DbDate back;
        std::string text;
        // The same argument is read back twice, as a date and as the server's text. Encoding and
        // decoding errors that cancel out would pass the first check but not the second. The
        // coalesce is needed because a plain std::string cannot receive NULL.
        auto st = conn_->QueryRow(ctx_, "select $1::date, coalesce($1::date::text, 'NULL')", c.value).Scan(&back, &text);
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(ConnTest, TimestampsRoundTripAndReadAsUTC) {
    // Microseconds are the finest step a PostgreSQL timestamp holds, so this value must survive
    // without rounding.
    DbTimestamp t{sys_days{year{2025} / 1 / 28} + hours(10) + minutes(15) + microseconds(123456), kFinite, true};
    const DbTimestamp cases[] = {t, DbTimestamp{{}, kInfinity, true}, DbTimestamp{{}, kNegativeInfinity, true},
                                 DbTimestamp{}};
    for (const auto& c : cases) {
        DbTimestamp back;
        ASSERT_TRUE(conn_->QueryRow(ctx_, "select $1::timestamp", c).Scan(&back));
        EXPECT_EQ(back, c);
    }
    std::string text;
    ASSERT_TRUE(conn_->QueryRow(ctx_, "select $1::timestamp::text", t).Scan(&text));
    EXPECT_EQ(text, "2025-01-28 10:15:00.123456");
    // The session's time zone does not move a timestamp without time zone.
    ASSERT_TRUE(conn_->Exec(ctx_, "set timezone = 'America/New_York'"));
    DbTimestamp fixed;
    // The value is a literal this time, so only the reading side is tested. New York is five hours
    // behind UTC in January, so a conversion through the session's zone would show up as a
    // five-hour shift.
    ASSERT_TRUE(conn_->QueryRow(ctx_, "select '2025-01-28 10:15:00.123456'::timestamp").Scan(&fixed));
    EXPECT_EQ(fixed, t);
}

TEST_F(ConnTest, ScalarValuesRoundTrip) {
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    float f32 = 0;
    double f64 = 0;
    bool b = false;
    std::string text;
    // 1 << 40 does not fit 32 bits, so a narrowed bigint would be caught. 8.7f and 0.1 have no
    // exact binary form, and the plain equality checks below accept no rounding on the way.
    auto st = conn_->QueryRow(ctx_, "select $1::int, $2::bigint, $3::real, $4::float8, $5::bool, $6::text",
                              std::int32_t{-7}, std::int64_t{1} << 40, 8.7f, 0.1, true, "Ünïcode \"q\" 'x'")
                  .Scan(&i32, &i64, &f32, &f64, &b, &text);
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(i32, -7);
    EXPECT_EQ(i64, std::int64_t{1} << 40);
    EXPECT_EQ(f32, 8.7f);
    EXPECT_EQ(f64, 0.1);
    EXPECT_TRUE(b);
    EXPECT_EQ(text, "Ünïcode \"q\" 'x'");
    // A real column keeps the float exactly, whatever the session prints.
    ASSERT_TRUE(conn_->Exec(ctx_, "set extra_float_digits = -3"));
    ASSERT_TRUE(conn_->QueryRow(ctx_, "select 8.7::real").Scan(&f32));
    EXPECT_EQ(f32, 8.7f);
}

TEST_F(ConnTest, TextArgumentsTakeTheTypeTheStatementNeeds) {
    std::int64_t n = 0;
    // The argument is a string, yet the cast makes the parameter a bigint: the server parses "41"
    // and adds 1.
    ASSERT_TRUE(conn_->QueryRow(ctx_, "select $1::bigint + 1", "41").Scan(&n));
    EXPECT_EQ(n, 42);
    // There is no cast here, so the type has to come from the function's signature. A parameter
    // declared as text would match no pg_advisory_lock overload.
    ASSERT_TRUE(conn_->Exec(ctx_, "select pg_advisory_lock($1)", "1486364155"));
    // For a one-argument advisory lock, objid holds the low 32 bits of the key. 1486364155 is
    // below 2^32, so it appears there whole.
    ASSERT_TRUE(conn_->QueryRow(ctx_, "select count(*) from pg_locks where locktype = 'advisory' and objid = $1",
                                "1486364155")
                    .Scan(&n));
    EXPECT_EQ(n, 1);
    // The lock belongs to the session, not to a transaction, so it would otherwise be held until
    // the connection closes.
    ASSERT_TRUE(conn_->Exec(ctx_, "select pg_advisory_unlock($1)", "1486364155"));
}

TEST_F(ConnTest, ArgumentsAreNeverSpliced) {
    const std::string hostile = "x'); drop table t; --";
    ASSERT_TRUE(conn_->Exec(ctx_, "create temp table t (v text)"));
    ASSERT_TRUE(conn_->Exec(ctx_, "insert into t values ($1)", hostile));
    std::string back;
    // A successful read shows that the table still exists, and the equality below that the quote
    // and semicolon were stored as data.
    ASSERT_TRUE(conn_->QueryRow(ctx_, "select v from t").Scan(&back));
    EXPECT_EQ(back, hostile);
}

TEST_F(ConnTest, ArrayTextFormsKeepEveryElementWhole) {
    // Elements that would end the array, start another, escape, or read as NULL unquoted.
    const std::vector<std::string> items = {"tt0903747", "a\"b", "back\\slash", "x,y", "{}", "", "NULL", "caf\xc3\xa9"};
    std::int64_t n = 0;
    // The element count catches a wrong split: an unquoted "x,y" would make nine elements out of
    // eight.
    ASSERT_TRUE(conn_->QueryRow(ctx_, "select cardinality($1::text[])", TextArray(items)).Scan(&n));
    EXPECT_EQ(n, static_cast<std::int64_t>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        // An optional tells the text "NULL" from a real NULL, which would come back empty and fail
        // the comparison.
        std::optional<std::string> back;
        // PostgreSQL array subscripts start at 1, so items[0] is element 1.
        ASSERT_TRUE(conn_->QueryRow(ctx_, "select ($1::text[])[$2]", TextArray(items), static_cast<std::int32_t>(i + 1))
                        .Scan(&back));
        EXPECT_EQ(back, items[i]) << "element " << i;
    }
    // An empty list must become an empty array, not NULL: NULL would make cardinality NULL and the
    // Scan into n fail.
    ASSERT_TRUE(conn_->QueryRow(ctx_, "select cardinality($1::text[])", TextArray({})).Scan(&n));
    EXPECT_EQ(n, 0);

    // Covers a negative number and the largest int32. The server sums int into bigint, so the
    // total 2147483641 is read as int64.
    const std::vector<std::int32_t> counts = {1, -7, 2147483647};
    std::int64_t sum = 0;
    ASSERT_TRUE(conn_->QueryRow(ctx_, "select sum(c) from unnest($1::int[]) c", IntArray(counts)).Scan(&sum));
    EXPECT_EQ(sum, 1 - 7 + 2147483647LL);
}

TEST_F(ConnTest, NumericAndCountsRead) {
    double avg = 0;
    std::string text;
    std::int64_t count = 0;
    ASSERT_TRUE(conn_->QueryRow(ctx_, "select 12345.678::numeric, (-0.00042)::numeric::text, count(*) from generate_series(1, 3)")
                    .Scan(&avg, &text, &count));
    EXPECT_DOUBLE_EQ(avg, 12345.678);
    EXPECT_EQ(text, "-0.00042");
    EXPECT_EQ(count, 3);
    std::string num;
    // Numeric is kept in base-10000 digits, here 123, 4567 and 89. The last must be written padded
    // as 0089, or the fraction would read .89.
    ASSERT_TRUE(conn_->QueryRow(ctx_, "select (-1234567.0089)::numeric").Scan(&num));
    EXPECT_EQ(num, "-1234567.0089");
}

TEST_F(ConnTest, ErrorTexts) {
    double v = 0;
    // QueryRow itself returns no error to check; an empty result shows up as the error of Scan.
    auto none = conn_->QueryRow(ctx_, "select 1.0::float8 where false").Scan(&v);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "no rows in result set");

    // An aggregate over no input still returns one row, holding NULL. This therefore reaches the
    // NULL error, not the "no rows" one above.
    auto null = conn_->QueryRow(ctx_, "select avg(x) from generate_series(1, 0) x").Scan(&v);
    ASSERT_FALSE(null);
    EXPECT_EQ(null.error().message, "can't scan into dest[0]: cannot scan NULL into *float64");

    std::int32_t i = 0;
    std::string s;
    // Destinations are numbered from zero, so the failing second column is dest[1].
    auto second = conn_->QueryRow(ctx_, "select 1, null::text").Scan(&i, &s);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "can't scan into dest[1]: cannot scan NULL into *string");

    auto server = conn_->Exec(ctx_, "select * from no_such_table");
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().message, "ERROR: relation \"no_such_table\" does not exist (SQLSTATE 42P01)");

    // Rows: a failed Scan ends the iteration and stays as the rows' error.
    auto rows = conn_->Query(ctx_, "select x, case when x = 2 then null else x * 1.5 end from generate_series(1, 3) x");
    ASSERT_TRUE(rows);
    std::int32_t x = 0;
    double half = 0;
    ASSERT_TRUE(rows->Next());
    // Two columns into one destination is refused. Next then returns false although two rows are
    // still unread.
    auto narrow = rows->Scan(&x);
    ASSERT_FALSE(narrow);
    EXPECT_EQ(narrow.error().message, "number of field descriptions must equal number of destinations, got 2 and 1");
    EXPECT_FALSE(rows->Next());
    ASSERT_FALSE(rows->Err());
    EXPECT_EQ(rows->Err().error().message, narrow.error().message);
    auto again = conn_->Query(ctx_, "select x, case when x = 2 then null else x * 1.5 end from generate_series(1, 3) x");
    ASSERT_TRUE(again);
    std::vector<double> seen;
    while (again->Next()) {
        // The second row's value is NULL, so its Scan fails and the loop ends with only 1 * 1.5
        // collected. Row 3 is not reached.
        if (!again->Scan(&x, &half)) break;
        seen.push_back(half);
    }
    EXPECT_EQ(seen, std::vector<double>{1.5});
    ASSERT_FALSE(again->Err());
    EXPECT_EQ(again->Err().error().message, "can't scan into dest[1]: cannot scan NULL into *float64");

    // Starts with a value, to show that scanning NULL clears the optional instead of leaving it
    // untouched.
    std::optional<std::string> opt = "set";
    ASSERT_TRUE(conn_->QueryRow(ctx_, "select null::text").Scan(&opt));
    EXPECT_FALSE(opt.has_value());
}

TEST_F(ConnTest, ExecSimpleRunsSeveralStatementsAndReportsServerFields) {
    // Several statements in one text need ExecSimple, because a prepared statement can hold only
    // one command.
    ASSERT_TRUE(conn_->ExecSimple(ctx_, "create temp table s (v int); insert into s values (1); insert into s values (2)"));
    ServerError details;
    auto bad = conn_->ExecSimple(ctx_, "insert into s values (3);\nselect nope from s", &details);
    ASSERT_FALSE(bad);
    EXPECT_EQ(details.code, "42703");
    EXPECT_EQ(details.position, 34);  // 1-based: "nope" follows 26 + 7 characters
    EXPECT_EQ(details.message, "column \"nope\" does not exist");
    // The text ran as one implicit transaction: the insert before the failure is gone.
    std::int64_t n = 0;
    ASSERT_TRUE(conn_->QueryRow(ctx_, "select count(*) from s").Scan(&n));
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(conn_->Ping(ctx_));
}

TEST_F(ConnTest, StatementsArePreparedOncePerConnection) {
    const std::string sql = "select $1::int * 2";
    for (std::int32_t i = 0; i < 5; ++i) {
        std::int32_t v = 0;
        ASSERT_TRUE(conn_->QueryRow(ctx_, sql, i).Scan(&v));
        EXPECT_EQ(v, 2 * i);
    }
    EXPECT_EQ(PreparedCount(sql), "1");
    // Another argument type is another statement, not a mismatch.
    std::int32_t v = 0;
    // The cache key is the text followed by the parameter types, so int64 in place of int32 gives
    // a second entry for the same SQL.
    ASSERT_TRUE(conn_->QueryRow(ctx_, sql, std::int64_t{21}).Scan(&v));
    EXPECT_EQ(v, 42);
    EXPECT_EQ(PreparedCount(sql), "2");
    // Statements dropped behind the cache's back are prepared again.
    ASSERT_TRUE(conn_->ExecSimple(ctx_, "deallocate all"));
    // The cache still knows this statement while the server no longer does. The call must recover
    // by itself and the caller sees only the result.
    ASSERT_TRUE(conn_->QueryRow(ctx_, sql, std::int32_t{4}).Scan(&v));
    EXPECT_EQ(v, 8);
}

TEST_F(ConnTest, BatchRunsStatementsInOrderInOneTrip) {
    ASSERT_TRUE(conn_->Exec(ctx_, "create temp table b (v int)"));
    Batch batch;
    batch.Queue("insert into b values ($1)", std::int32_t{1});
    batch.Queue("insert into b values ($1)", std::int32_t{2});
    batch.Queue("select v from b order by v");
    batch.Queue("select count(*) from b where v > $1", std::int32_t{1});
    auto r = conn_->SendBatch(ctx_, batch);
    // Results are matched to statements purely by order, so each queued statement needs exactly
    // one Exec, Query or QueryRow call, in the order of the queue.
    auto tag = r.Exec();
    ASSERT_TRUE(tag) << tag.error().message;
    EXPECT_EQ(tag->RowsAffected(), 1);
    ASSERT_TRUE(r.Exec());
    auto rows = r.Query();
    ASSERT_TRUE(rows);
    std::vector<std::int32_t> seen;
    while (rows->Next()) {
        std::int32_t v = 0;
        ASSERT_TRUE(rows->Scan(&v));
        seen.push_back(v);
    }
    EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2}));
    std::int64_t n = 0;
    ASSERT_TRUE(r.QueryRow().Scan(&n));
    EXPECT_EQ(n, 1);
    EXPECT_FALSE(conn_->Broken());
    // Both inserts have the same text and parameter type, so they share one prepared statement
    // even within a single batch.
    EXPECT_EQ(PreparedCount("insert into b values ($1)"), "1");
}

TEST_F(ConnTest, BatchFailureAbortsTheRestAndUndoesTheBatch) {
    ASSERT_TRUE(conn_->Exec(ctx_, "create temp table c (v int)"));
    Batch batch;
    batch.Queue("insert into c values ($1)", std::int32_t{1});
    batch.Queue("select 1/0");
    batch.Queue("insert into c values ($1)", std::int32_t{2});
    auto r = conn_->SendBatch(ctx_, batch);
    // The first insert reports success although the later failure undoes it: a good result inside
    // a batch does not mean the row is kept.
    EXPECT_TRUE(r.Exec());
    auto div = r.Exec();
    ASSERT_FALSE(div);
    EXPECT_EQ(div.error().message, "ERROR: division by zero (SQLSTATE 22012)");
    // The third statement never ran; its result carries the error of the one that aborted the
    // batch.
    auto after = r.Exec();
    ASSERT_FALSE(after);
    EXPECT_THAT(after.error().message, HasSubstr("division by zero"));
    EXPECT_FALSE(conn_->Broken());
    std::int64_t n = -1;
    ASSERT_TRUE(conn_->QueryRow(ctx_, "select count(*) from c").Scan(&n));
    EXPECT_EQ(n, 0);
    // A statement whose preparation failed is not cached: the next use prepares it afresh.
    Batch bad;
    bad.Queue("select * from later_table");
    auto missing = conn_->SendBatch(ctx_, bad).Query();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "ERROR: relation \"later_table\" does not exist (SQLSTATE 42P01)");
    ASSERT_TRUE(conn_->Exec(ctx_, "create temp table later_table (v int)"));
    EXPECT_TRUE(conn_->Query(ctx_, "select * from later_table"));
}

TEST_F(ConnTest, TransactionCommitAndRollback) {
    // Not a temporary table, since the final check names the database instead of using conn_, and
    // a temporary table is hidden from other sessions.
    ASSERT_TRUE(conn_->Exec(ctx_, "create table tx_t (v int)"));
    {
        auto tx = conn_->Begin(ctx_);
        ASSERT_TRUE(tx);
        ASSERT_TRUE((*tx)->Exec(ctx_, "insert into tx_t values (1)"));
        ASSERT_TRUE((*tx)->Commit(ctx_));
        // After Commit the handle refuses work, so the 9 is not inserted outside the transaction.
        auto again = (*tx)->Exec(ctx_, "insert into tx_t values (9)");
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message, "tx is closed");
        EXPECT_EQ((*tx)->Rollback(ctx_).error().message, "tx is closed");
    }
    {
        auto tx = conn_->Begin(ctx_);
        ASSERT_TRUE((*tx)->Exec(ctx_, "insert into tx_t values (2)"));
        ASSERT_TRUE((*tx)->Rollback(ctx_));
    }
    {
        // The block's end destroys tx, which rolls back before the next Begin on the same
        // connection.
        auto tx = conn_->Begin(ctx_);
        ASSERT_TRUE((*tx)->Exec(ctx_, "insert into tx_t values (3)"));
        // Dropped without Commit: rolled back.
    }
    {
        auto tx = conn_->Begin(ctx_);
        EXPECT_FALSE((*tx)->Exec(ctx_, "insert into tx_t values ('x')"));
        // The failed insert has aborted the transaction. PostgreSQL answers COMMIT there with a
        // rollback and no error, so Commit has to report the difference itself.
        auto commit = (*tx)->Commit(ctx_);
        ASSERT_FALSE(commit);
        EXPECT_EQ(commit.error().message, "commit unexpectedly resulted in rollback");
    }
    // Only the committed row is left; 2, 3 and 9 would each lengthen the list.
    EXPECT_EQ(sd::testing::PgServer::Get().Scalar(db_.name, "select string_agg(v::text, ',') from tx_t"), "1");
    EXPECT_FALSE(conn_->Broken());
}

TEST_F(ConnTest, LostConnectionIsBrokenAndReported) {
    std::int32_t pid = 0;
    ASSERT_TRUE(conn_->QueryRow(ctx_, "select pg_backend_pid()").Scan(&pid));
    sd::testing::PgServer::Get().Exec("postgres", "select pg_terminate_backend(" + std::to_string(pid) + ")");
    auto r = conn_->Exec(ctx_, "select 1");
    ASSERT_FALSE(r);
    // Only the presence of a text is checked, not its wording.
    EXPECT_FALSE(r.error().message.empty());
    // A pool relies on this flag to close a returned connection instead of keeping it.
    EXPECT_TRUE(conn_->Broken());
}

}  // namespace
}  // namespace platform::pg
