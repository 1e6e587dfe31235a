// The code of each kind of database failure, set where the error is made, against a real server:
// callers decide on the code (and, for a server error, its SQLSTATE) and never on the text, so
// each kind must arrive with its own code, also through Wrap.
#include <gtest/gtest.h>

#include <functional>

#include "platform/pg/conn.hpp"
#include "platform/pg/errors.hpp"
#include "platform/pg/pool.hpp"
#include "platform/pg/result.hpp"
#include "tests/support/pg/pg_harness.hpp"

namespace platform::pg {
namespace {

using namespace std::chrono_literals;
using platform::Code;

// Gives each test a fresh connection to one database shared by the whole suite. The tests can
// share its table because each insert they try is refused, so (1, 'one') stays its only row.
class ErrorCodesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        db_ = sd::testing::PgServer::Get().CreateDatabase();
        auto c = Conn::Connect(Context::Background(), db_.url);
        ASSERT_TRUE(c) << c.error().message;
        auto made = (*c)->ExecSimple(Context::Background(),
                                     "create table kinds (id int primary key, name text not null check (name <> ''))");
        ASSERT_TRUE(made) << made.error().message;
        ASSERT_TRUE((*c)->Exec(Context::Background(), "insert into kinds values (1, 'one')"));
    }
    void SetUp() override {
        auto c = Conn::Connect(Context::Background(), db_.url);
        ASSERT_TRUE(c) << c.error().message;
        conn_ = std::move(*c);
    }

    static inline sd::testing::TestDatabase db_;
    std::unique_ptr<Conn> conn_;
};

// Failure is the error of a call that must fail; a call that succeeded reads as an internal error
// whose text says so.
template <class R>
platform::Error Failure(const R& r) {
    // Cases below that expect internal also name a SQLSTATE, which this error lacks, so a call
    // that succeeds by mistake fails them too.
    return r ? platform::Error("(it succeeded)") : r.error();
}

// Provokes each failure for real and checks its code, its SQLSTATE and a wrapped copy. For "select
// 1/0" the server sends 22012, CodeOf finds class 22, and the error arrives as invalid.
TEST_F(ErrorCodesTest, EachFailureKindCarriesItsCode) {
    struct Case {
        const char* name;
        std::function<platform::Error(Conn&)> run;
        Code code;
        const char* sqlstate;  // "" for an error the server did not classify
    };
    const Case cases[] = {
        {"no row",
         [](Conn& c) {
             // An empty result is no server error, so this failure arises on the client and has no
             // SQLSTATE.
             std::int32_t v = 0;
             return Failure(c.QueryRow(Context::Background(), "select 1 where false").Scan(&v));
         },
         Code::not_found, ""},
        {"undefined table", [](Conn& c) { return Failure(c.Exec(Context::Background(), "select * from nope")); },
         Code::internal, "42P01"},
        {"undefined function", [](Conn& c) { return Failure(c.Exec(Context::Background(), "select nope_fn(1)")); },
         Code::internal, "42883"},
        {"unique violation",
         [](Conn& c) { return Failure(c.Exec(Context::Background(), "insert into kinds values (1, 'again')")); },
         Code::conflict, "23505"},
        {"not null violation",
         [](Conn& c) { return Failure(c.Exec(Context::Background(), "insert into kinds values (2, null)")); },
         Code::invalid, "23502"},
        {"check violation",
         [](Conn& c) { return Failure(c.Exec(Context::Background(), "insert into kinds values (3, '')")); },
         Code::invalid, "23514"},
        {"data exception", [](Conn& c) { return Failure(c.Exec(Context::Background(), "select 1/0")); }, Code::invalid,
         "22012"},
        {"raised by a function",
         [](Conn& c) {
             return Failure(c.Exec(Context::Background(), "do $$ begin raise exception 'rejected'; end $$"));
         },
         Code::internal, "P0001"},
        {"statement timeout on the server",
         [](Conn& c) {
             // The server ends the sleep after 50 ms with 57014. The setting lasts as long as the
             // session, so the deadline case needs another one: here the 50 ms would run out
             // before its 200 ms and give canceled instead of deadline.
             if (auto set = c.ExecSimple(Context::Background(), "set statement_timeout = '50ms'"); !set) {
                 return set.error();
             }
             return Failure(c.Exec(Context::Background(), "select pg_sleep(5)"));
         },
         Code::canceled, "57014"},
        {"deadline", [](Conn& c) { return Failure(c.Exec(Context::WithTimeout(200ms), "select pg_sleep(5)")); },
         Code::deadline, ""},
        {"stop request",
         [](Conn& c) {
             // The stop is requested before the call, so the outcome does not depend on timing.
             // The code is the same as for the server's 57014; the empty SQLSTATE tells the two
             // apart.
             std::stop_source stop;
             stop.request_stop();
             return Failure(c.Exec(Context{std::nullopt, stop.get_token()}, "select 1"));
         },
         Code::canceled, ""},
        {"session ended by the server",
         [](Conn& c) {
             // The session ends itself, so the loss may show in this statement or only in the
             // next; whichever fails first supplies the error.
             auto killed = c.ExecSimple(Context::Background(), "select pg_terminate_backend(pg_backend_pid())");
             if (!killed) return killed.error();
             return Failure(c.Exec(Context::Background(), "select 1"));
         },
         Code::unavailable, nullptr},  // 57P01 or none, as the session's last words arrive or not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand because gtest runs SetUp once per test, not per case, and some cases
        // leave their session changed or dead.
        SetUp();
        const platform::Error e = c.run(*conn_);
        EXPECT_EQ(CodeName(e.code), CodeName(c.code)) << e.message;
        // Null skips this check, while "" demands that there is no SQLSTATE.
        if (c.sqlstate) {
            EXPECT_EQ(e.sqlstate, c.sqlstate) << e.message;
        }
        // Wrapping changes what a person reads only.
        const platform::Error wrapped = platform::Wrap("get show: ", e);
        EXPECT_EQ(wrapped.code, e.code);
        EXPECT_EQ(wrapped.sqlstate, e.sqlstate);
    }
}

// Sets the predicates against five real failures, so that a kind is also tried on its neighbours:
// IsUndefinedTable must turn down a missing function.
TEST_F(ErrorCodesTest, PredicatesReadTheCodeAndSqlstate) {
    std::int32_t v = 0;
    const platform::Error none = Failure(conn_->QueryRow(Context::Background(), "select 1 where false").Scan(&v));
    const platform::Error table = Failure(conn_->Exec(Context::Background(), "select * from nope"));
    const platform::Error fn = Failure(conn_->Exec(Context::Background(), "select nope_fn(1)"));
    const platform::Error column = Failure(conn_->Exec(Context::Background(), "select nope from kinds"));
    const platform::Error dup = Failure(conn_->Exec(Context::Background(), "insert into kinds values (1, 'again')"));
    EXPECT_EQ(none.message, kNoRows);
    // The prefix makes the text differ from kNoRows, and the predicate has to see past it.
    EXPECT_TRUE(IsNoRows(platform::Wrap("lookup: ", none)));
    for (const platform::Error* other : {&table, &fn, &column, &dup}) EXPECT_FALSE(IsNoRows(*other)) << other->message;
    EXPECT_TRUE(IsUndefinedTable(table));
    EXPECT_FALSE(IsUndefinedTable(fn));
    EXPECT_TRUE(IsUndefinedFunction(fn));
    EXPECT_FALSE(IsUndefinedFunction(table));
    // The missing column (42703) has no predicate of its own; IsUndefined is the one that covers
    // it.
    for (const platform::Error* missing : {&table, &fn, &column})
        EXPECT_TRUE(IsUndefined(*missing)) << missing->message;
    EXPECT_FALSE(IsUndefined(dup));
    EXPECT_FALSE(IsUndefined(none));
    EXPECT_TRUE(IsUniqueViolation(dup));
    EXPECT_TRUE(platform::IsConflict(dup));
    // The text stays as the server wrote it.
    EXPECT_EQ(table.message, "ERROR: relation \"nope\" does not exist (SQLSTATE 42P01)");
}

// Both failures arise without a server's error report, so no SQLSTATE can supply the code; it must
// be set where the error is made.
TEST_F(ErrorCodesTest, AServerOutOfReachOrAClosedPoolIsUnavailable) {
    // Port 1: nothing listens there, so the connect is refused.
    auto refused = Conn::Connect(
        Context::WithTimeout(10s),
        ConnParams{{"host", "127.0.0.1"}, {"port", "1"}, {"user", "u"}, {"dbname", "d"}, {"sslmode", "disable"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(CodeName(refused.error().code), "unavailable") << refused.error().message;

    auto pool = Pool::New(db_.url);
    ASSERT_TRUE(pool) << pool.error().message;
    (*pool)->Close();
    // Acquire tests closed before it looks for a connection, so the call fails with kPoolClosed
    // although the server is up.
    auto closed = (*pool)->Exec(Context::Background(), "select 1");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message, kPoolClosed);
    EXPECT_EQ(CodeName(closed.error().code), "unavailable");
}

// Checks CodeOf alone, without a database. The rows pin the exceptions within a class: 23505 is a
// conflict but 23503 invalid, 57P01 unavailable but 57014 canceled. "2350" is one character short,
// so it is internal in spite of its class 23.
TEST(ErrorCodes, SqlstateClassesMapToCodes) {
    const struct {
        const char* sqlstate;
        Code code;
    } cases[] = {
        {"23505", Code::conflict},    {"40001", Code::conflict},    {"40P01", Code::conflict},
        {"23502", Code::invalid},     {"23503", Code::invalid},     {"22P02", Code::invalid},
        {"08006", Code::unavailable}, {"53300", Code::unavailable}, {"57P01", Code::unavailable},
        {"57P03", Code::unavailable}, {"57014", Code::canceled},    {"42P01", Code::internal},
        {"42601", Code::internal},    {"P0001", Code::internal},    {"XX000", Code::internal},
        {"", Code::internal},         {"2350", Code::internal},
    };
    for (const auto& c : cases) EXPECT_EQ(CodeName(CodeOf(c.sqlstate)), CodeName(c.code)) << c.sqlstate;
}

}  // namespace
}  // namespace platform::pg
