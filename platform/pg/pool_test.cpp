// The pool against a real server: the connection limit under load, waiting and its ends, broken and
// expired connections, the health check, Close.
#include "platform/pg/pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "tests/support/pg/pg_harness.hpp"

namespace platform::pg {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The tests share one database, so a table made by one test is still there for the next, but each
// test opens its own pools.
class PoolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { db_ = sd::testing::PgServer::Get().CreateDatabase(); }
    // Settings start with "&" because they are appended to a URL that already has a query part. A
    // failed EXPECT does not stop the test, so a caller may be handed null. Success says nothing
    // about the server, since New does not wait for a connection.
    static std::shared_ptr<Pool> Open(const std::string& settings) {
        auto pool = Pool::New(db_.url + settings);
        EXPECT_TRUE(pool) << pool.error().message;
        return pool ? *pool : nullptr;
    }
    // The server process id identifies a connection: equal ids from two calls mean that the same
    // one was reused. A failed query gives 0. Taking a DBTX lets the tests ask through the pool or
    // directly on a leased connection.
    static std::int32_t BackendPid(DBTX& db) {
        std::int32_t pid = 0;
        auto st = db.QueryRow(Context::Background(), "select pg_backend_pid()").Scan(&pid);
        EXPECT_TRUE(st) << st.error().message;
        return pid;
    }
    // WaitFor polls a condition that the pool's background task makes true; the limit is only a
    // guard against hanging, not a speed requirement.
    template <class F>
    static bool WaitFor(F f) {
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
            if (f()) return true;
            std::this_thread::sleep_for(5ms);
        }
        // One last look, for a condition that came true during the final sleep.
        return f();
    }

    static inline sd::testing::TestDatabase db_;
    const Context ctx_ = Context::Background();
};

// Checks the limit from two sides at once: the number of sessions the server sees and the total
// the pool reports.
TEST_F(PoolTest, ManyThreadsNeverExceedMaxConns) {
    auto pool = Open("&pool_max_conns=8&application_name=sd_pool_load");
    ASSERT_TRUE(pool);
    // Connected outside the pool, so that watching does not use up one of the eight connections or
    // wait behind the workers.
    auto monitor = Conn::Connect(ctx_, sd::testing::PgServer::Get().URL("postgres"));
    ASSERT_TRUE(monitor);

    std::atomic<bool> done{false};
    std::atomic<int> failures{0}, wrong{0};
    // Plain variables are enough here: only the watcher writes them, and the test reads them after
    // joining it. The flags and counters above are atomic because several threads use them at the
    // same time.
    std::int64_t maxSeen = 0, samples = 0;
    std::int32_t maxTotal = 0;
    std::thread watcher([&] {
        while (!done) {
            std::int64_t n = 0;
            if ((*monitor)
                    ->QueryRow(ctx_, "select count(*) from pg_stat_activity where application_name = $1",
                               "sd_pool_load")
                    .Scan(&n)) {
                maxSeen = std::max(maxSeen, n);
                ++samples;
            }
            maxTotal = std::max(maxTotal, pool->Stats().total);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 64; ++t) {
        workers.emplace_back([&, t] {
            for (std::int32_t i = 0; i < 1000; ++i) {
                std::int32_t v = 0;
                // Each thread checks its own sums, e.g. thread 3 at step 10 expects 13, so a
                // result delivered to the wrong borrower shows up as a wrong value.
                auto st = pool->QueryRow(ctx_, "select $1::int + $2::int", t, i).Scan(&v);
                if (!st)
                    ++failures;
                else if (v != t + i)
                    ++wrong;
            }
        });
    }
    for (auto& w : workers) w.join();
    // Set only after the workers are joined, so the watcher samples during the whole load.
    done = true;
    watcher.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    // Without a successful sample the upper bound on maxSeen would hold trivially.
    EXPECT_GT(samples, 0);
    EXPECT_GE(maxSeen, 1);
    EXPECT_LE(maxSeen, 8);
    EXPECT_LE(maxTotal, 8);
    const PoolStats s = pool->Stats();
    EXPECT_LE(s.total, 8);
    // 64 threads times 1000 statements, one borrow for each, makes 64000.
    EXPECT_GE(s.acquires, 64000);
    EXPECT_GT(s.waits, 0) << "64 threads over 8 connections must have waited";
    pool->Close();
}

// The only connection is held from the start, so each later borrow has to wait. The three waits
// end by deadline, by cancellation and by a returned connection.
TEST_F(PoolTest, WaitingEndsWithItsContextOrAReturnedConnection) {
    auto pool = Open("&pool_max_conns=1");
    auto held = pool->Acquire(ctx_);
    ASSERT_TRUE(held);

    auto late = pool->Acquire(Context::WithTimeout(30ms));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "context deadline exceeded");

    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(30ms);
        stop.request_stop();
    });
    // There is no deadline in this context, so only the stop request can end the wait.
    auto cancelled = pool->Acquire(Context{std::nullopt, stop.get_token()});
    canceller.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message, "context canceled");

    // Asked through the lease itself; going through the pool would wait forever for the connection
    // held here.
    const std::int32_t pid = BackendPid(**held);
    std::thread giver([&] {
        std::this_thread::sleep_for(30ms);
        held->Release();
    });
    // Waits without limit until the connection comes back, then reuses it.
    EXPECT_EQ(BackendPid(*pool), pid);
    giver.join();
}

TEST_F(PoolTest, TransactionKeepsItsConnection) {
    auto pool = Open("&pool_max_conns=1");
    ASSERT_TRUE(pool->Exec(ctx_, "create table pool_tx (v int)"));
    auto tx = pool->Begin(ctx_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->Exec(ctx_, "insert into pool_tx values (1)"));
    // The pool has a single connection, so this borrow times out as long as the transaction keeps
    // it.
    EXPECT_FALSE(pool->Acquire(Context::WithTimeout(20ms)));
    ASSERT_TRUE((*tx)->Commit(ctx_));
    std::int64_t n = 0;
    ASSERT_TRUE(pool->QueryRow(ctx_, "select count(*) from pool_tx").Scan(&n));
    EXPECT_EQ(n, 1);
    // A transaction dropped open is rolled back before its connection is reused.
    {
        auto open = pool->Begin(ctx_);
        ASSERT_TRUE((*open)->Exec(ctx_, "insert into pool_tx values (2)"));
    }
    ASSERT_TRUE(pool->QueryRow(ctx_, "select count(*) from pool_tx").Scan(&n));
    // Still 1: the row with value 2 went away with the rollback.
    EXPECT_EQ(n, 1);
}

TEST_F(PoolTest, BrokenConnectionIsReplaced) {
    auto pool = Open("&pool_max_conns=1");
    const std::int32_t pid = BackendPid(*pool);
    sd::testing::PgServer::Get().Exec("postgres", "select pg_terminate_backend(" + std::to_string(pid) + ")");
    (void)pool->Exec(ctx_, "select 1");  // may fail: it finds the connection gone
    const std::int32_t next = BackendPid(*pool);
    // BackendPid returns 0 on failure, which would also differ from pid, so success has to be
    // checked separately.
    EXPECT_NE(next, 0);
    EXPECT_NE(next, pid);
    // A count of 2 would mean that the dead connection still takes up a place.
    EXPECT_EQ(pool->Stats().total, 1);
}

TEST_F(PoolTest, ExpiredConnectionsAreNotReused) {
    // A lifetime of one nanosecond is over by the time the connection could be lent again, so the
    // second query needs a new one.
    auto pool = Open("&pool_max_conns=1&pool_max_conn_lifetime=1ns");
    const std::int32_t first = BackendPid(*pool);
    EXPECT_NE(BackendPid(*pool), first);
}

TEST_F(PoolTest, LifetimeJitterStaysWithinItsBound) {
    // One hour plus a random extra of up to ten minutes puts each lifetime between 60 and 70
    // minutes.
    auto pool = Open("&pool_max_conns=4&pool_max_conn_lifetime=1h&pool_max_conn_lifetime_jitter=10m");
    // The leases are kept so that each Acquire has to open another connection; if they were
    // returned, the same one would be measured four times.
    std::vector<Lease> leases;
    for (int i = 0; i < 4; ++i) {
        auto l = pool->Acquire(ctx_);
        ASSERT_TRUE(l);
        const auto life = (*l)->ExpiresAt() - (*l)->CreatedAt();
        EXPECT_GE(life, 1h);
        EXPECT_LE(life, 70min);
        leases.push_back(std::move(*l));
    }
}

TEST_F(PoolTest, HealthCheckClosesIdleConnectionsAndKeepsTheMinimum) {
    // No minimum is set here, so the health check may close the pool's last connection once it has
    // been idle for 50 ms.
    auto idle = Open("&pool_max_conns=4&pool_max_conn_idle_time=50ms&pool_health_check_period=20ms");
    ASSERT_TRUE(idle->Ping(ctx_));
    EXPECT_EQ(idle->Stats().total, 1);
    EXPECT_TRUE(WaitFor([&] { return idle->Stats().total == 0; }));

    auto kept = Open("&pool_max_conns=4&pool_min_conns=3&pool_health_check_period=20ms");
    // Nothing is borrowed from this pool, so the three idle connections can only come from the
    // background task.
    EXPECT_TRUE(WaitFor([&] { return kept->Stats().idle == 3; }));
    EXPECT_EQ(kept->Stats().total, 3);
}

TEST_F(PoolTest, BuildingOpensNothingAndCloseIsIdempotent) {
    auto pool = Open("&pool_max_conns=2");
    EXPECT_EQ(pool->Stats().total, 0);
    auto held = pool->Acquire(ctx_);
    ASSERT_TRUE(held);
    // With the first connection held, Ping opens a second, which then goes idle. Close ends that
    // idle one at once, which takes the total from 2 to 1.
    ASSERT_TRUE(pool->Ping(ctx_));
    pool->Close();
    pool->Close();
    auto after = pool->Ping(ctx_);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "closed pool");
    EXPECT_EQ(pool->Stats().total, 1);  // the borrowed one
    // Coming back to a closed pool, the connection is closed instead of kept, so the total drops
    // to 0.
    held->Release();
    EXPECT_EQ(pool->Stats().total, 0);
}

TEST_F(PoolTest, UnknownKeysReachTheServerAsSettings) {
    auto pool = Open("&search_path=elsewhere&application_name=sd_named");
    std::string path, app;
    ASSERT_TRUE(pool->QueryRow(ctx_, "select current_setting('search_path'), current_setting('application_name')")
                    .Scan(&path, &app));
    EXPECT_EQ(path, "elsewhere");
    EXPECT_EQ(app, "sd_named");

    auto refused = Pool::New(db_.url + "&no_such_setting=1");
    // Building the pool succeeds because an unknown key is passed on unchecked; the server refuses
    // it when Ping opens the first connection.
    ASSERT_TRUE(refused);
    auto ping = (*refused)->Ping(ctx_);
    ASSERT_FALSE(ping);
    EXPECT_THAT(ping.error().message, HasSubstr("unrecognized configuration parameter \"no_such_setting\""));
    // Connection errors end up in logs and reports, so the text must not carry the password from
    // the URL.
    EXPECT_THAT(ping.error().message, ::testing::Not(HasSubstr(sd::testing::PgServer::Get().password())));

    // A single connection gets pool keys as server settings too, which the server refuses.
    auto single = Conn::Connect(ctx_, db_.url + "&pool_max_conns=4");
    ASSERT_FALSE(single);
    EXPECT_THAT(single.error().message, HasSubstr("unrecognized configuration parameter \"pool_max_conns\""));
}

TEST_F(PoolTest, BatchOverThePool) {
    auto pool = Open("&pool_max_conns=2");
    Batch b;
    b.Queue("select $1::int", std::int32_t{5});
    b.Queue("select $1::text || 'b'", "a");
    auto r = pool->SendBatch(ctx_, b);
    std::int32_t five = 0;
    std::string ab;
    ASSERT_TRUE(r.QueryRow().Scan(&five));
    ASSERT_TRUE(r.QueryRow().Scan(&ab));
    EXPECT_EQ(five, 5);
    EXPECT_EQ(ab, "ab");
    // The connection is back although r is still alive, since the results were read whole. One
    // idle connection also shows that both statements shared it.
    EXPECT_EQ(pool->Stats().idle, 1);
}

// A server process ended from outside while its connection sat idle in the pool.
void Terminate(std::int32_t pid) {
    auto& server = sd::testing::PgServer::Get();
    server.Exec("postgres", "select pg_terminate_backend(" + std::to_string(pid) + ")");
    // Wait until it is gone, so the next statement meets a closed socket.
    for (int i = 0; i < 2000; ++i) {
        if (server.Scalar("postgres", "select count(*) from pg_stat_activity where pid = " + std::to_string(pid)) ==
            "0") {
            return;
        }
        std::this_thread::sleep_for(1ms);
    }
    // Reached after 2000 polls, each followed by a 1 ms pause. The failure is recorded, but the
    // calling test carries on.
    ADD_FAILURE() << "server process " << pid << " did not end";
}

// Restarts this test process's server (fast mode: sessions are ended, as an operator's restart
// does), on the same port.
void RestartServer() {
    auto& server = sd::testing::PgServer::Get();
    const std::string dir = server.dir().string();
    // pg_ctl refuses to run as root, so a root test process switches to the postgres user.
    const std::string asUser = geteuid() == 0 ? "/usr/sbin/runuser -u postgres -- " : "";
    // With -w the command returns only when the server is up again or 60 seconds have passed, so
    // the caller can connect straight away.
    const std::string cmd = asUser + "/usr/lib/postgresql/15/bin/pg_ctl -D '" + dir + "/data' -w -t 60 -m fast -l '" +
                            dir + "/server.log' restart > /dev/null 2>&1";
    // A failed ASSERT leaves only this helper; the test that called it goes on.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST_F(PoolTest, ReadOnABrokenConnectionIsRetriedOnceWriteIsNot) {
    auto pool = Open("&pool_max_conns=2");
    ASSERT_TRUE(pool);
    const std::int32_t first = BackendPid(*pool);
    Terminate(first);
    // Used a moment ago, so lent unchecked: a write fails as it did, and the pool does not repeat it.
    auto write = pool->Exec(ctx_, "select 1");
    ASSERT_FALSE(write);
    // The broken connection was dropped when it came back, not put among the idle ones.
    EXPECT_EQ(pool->Stats().total, 0);

    // This query opens a fresh connection and leaves it idle, ready to be broken for the next
    // case.
    const std::int32_t second = BackendPid(*pool);
    Terminate(second);
    std::int32_t pid = 0;
    auto read = pool->QueryRow(ctx_.Idempotent(), "select pg_backend_pid()").Scan(&pid);
    ASSERT_TRUE(read) << read.error().message;
    // A different process id proves that the answer came from a replacement.
    EXPECT_NE(pid, second);

    // A read batch alike.
    Terminate(pid);
    // The whole batch runs again on the replacement, so both results must be present, the first
    // with a new process id.
    Batch b;
    b.Queue("select pg_backend_pid()");
    b.Queue("select 2");
    auto results = pool->SendBatch(ctx_.Idempotent(), b);
    std::int32_t batchPid = 0, two = 0;
    ASSERT_TRUE(results.QueryRow().Scan(&batchPid));
    ASSERT_TRUE(results.QueryRow().Scan(&two));
    EXPECT_NE(batchPid, pid);
    EXPECT_EQ(two, 2);

    // A transaction begins on another connection: nothing had run on the broken one.
    Terminate(batchPid);
    // The context is not marked idempotent; Begin replaces the connection anyway.
    auto tx = pool->Begin(ctx_);
    ASSERT_TRUE(tx) << tx.error().message;
    std::int32_t txPid = 0;
    ASSERT_TRUE((*tx)->QueryRow(ctx_, "select pg_backend_pid()").Scan(&txPid));
    EXPECT_NE(txPid, batchPid);
    EXPECT_TRUE((*tx)->Commit(ctx_));
}

TEST_F(PoolTest, ConnectionIdleForAWhileIsCheckedBeforeItIsLent) {
    auto pool = Open("&pool_max_conns=1");
    ASSERT_TRUE(pool);
    const std::int32_t pid = BackendPid(*pool);
    Terminate(pid);
    // Longer than the one second of idleness after which a connection is checked before it is
    // lent.
    std::this_thread::sleep_for(1200ms);
    // Not marked as a read, so not retried: it succeeds because the dead connection is not lent.
    std::int32_t now = 0;
    auto st = pool->QueryRow(ctx_, "select pg_backend_pid()").Scan(&now);
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_NE(now, pid);
}

// After a server restart every idle connection is dead. Reads succeed at once; after a second
// of idleness, every statement does.
TEST_F(PoolTest, ServerRestartCostsNoFailedRead) {
    auto pool = Open("&pool_max_conns=4");
    ASSERT_TRUE(pool);
    {
        // Four connections at once, so four go idle.
        std::vector<std::unique_ptr<Tx>> txs;
        // Holding all four transactions open forces four separate connections; run one after
        // another, they could share a single one.
        for (int i = 0; i < 4; ++i) {
            auto tx = pool->Begin(ctx_);
            ASSERT_TRUE(tx) << tx.error().message;
            txs.push_back(std::move(*tx));
        }
        for (auto& tx : txs) ASSERT_TRUE(tx->Commit(ctx_));
    }
    // The commits must have returned all four, or the restart below would break fewer idle
    // connections than intended.
    ASSERT_EQ(pool->Stats().idle, 4);
    RestartServer();
    // A read may meet a dead connection, but then runs again on a checked one, so none of the
    // eight may fail.
    for (int i = 0; i < 8; ++i) {
        std::int32_t v = 0;
        auto st = pool->QueryRow(ctx_.Idempotent(), "select $1::int", i).Scan(&v);
        ASSERT_TRUE(st) << i << ": " << st.error().message;
        EXPECT_EQ(v, i);
    }
    RestartServer();
    std::this_thread::sleep_for(1200ms);
    // Without the idempotent mark there is no second try: this passes only if the dead connections
    // are found before one is lent.
    auto write = pool->Exec(ctx_, "select 1");
    EXPECT_TRUE(write) << write.error().message;
}

}  // namespace
}  // namespace platform::pg
