// Deadlines and stop requests against a real server: a long statement, a frozen server process,
// a batch, a connect to a server that never answers. Each call must come back soon after its
// context ends, with the context's error; the connection is then either usable or closed by its
// pool. The time limits below are generous guards against hanging, not speed requirements.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/pg/conn.hpp"
#include "platform/pg/pool.hpp"
#include "tests/support/pg/pg_harness.hpp"

namespace platform::pg {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DeadlineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { db_ = sd::testing::PgServer::Get().CreateDatabase(); }
    void SetUp() override {
        auto c = Conn::Connect(Context::Background(), db_.url);
        ASSERT_TRUE(c) << c.error().message;
        conn_ = std::move(*c);
    }
    std::int32_t BackendPid() {
        std::int32_t pid = 0;
        auto st = conn_->QueryRow(Context::Background(), "select pg_backend_pid()").Scan(&pid);
        EXPECT_TRUE(st) << st.error().message;
        return pid;
    }

    static inline sd::testing::TestDatabase db_;
    std::unique_ptr<Conn> conn_;
};

// A server process stopped with SIGSTOP for the span of a test, continued however the test ends.
class Frozen {
public:
    explicit Frozen(pid_t pid) : pid_(pid) { EXPECT_EQ(kill(pid_, SIGSTOP), 0); }
    ~Frozen() { kill(pid_, SIGCONT); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;

private:
    pid_t pid_;
};

TEST_F(DeadlineTest, LongStatementIsCancelledAndTheConnectionStaysUsable) {
    const auto start = Clock::now();
    auto r = conn_->Exec(Context::WithTimeout(300ms), "select pg_sleep(30)");
    const auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kDeadlineExceeded);
    EXPECT_EQ(r.error().code, platform::Code::deadline);
    EXPECT_TRUE(IsDeadlineExceeded(platform::Wrap("get show: ", r.error())));
    // The code decides, not the text: an error that only reads like one is not one.
    EXPECT_FALSE(IsDeadlineExceeded(platform::Error("get show: context deadline exceeded")));
    EXPECT_FALSE(IsDeadlineExceeded(platform::Error("ERROR: canceling statement due to user request")));
    EXPECT_LT(took, 10s);
    // The server confirmed the cancel: the session goes on.
    EXPECT_FALSE(conn_->Broken());
    std::int32_t one = 0;
    ASSERT_TRUE(conn_->QueryRow(Context::WithTimeout(10s), "select 1").Scan(&one));
    EXPECT_EQ(one, 1);
    // Nothing of the sleep keeps running on the server.
    std::int64_t running = -1;
    ASSERT_TRUE(conn_
                    ->QueryRow(Context::Background(),
                               "select count(*) from pg_stat_activity where query = 'select pg_sleep(30)'")
                    .Scan(&running));
    EXPECT_EQ(running, 0);
}

TEST_F(DeadlineTest, FrozenServerProcessEndsTheCallAtItsDeadline) {
    const std::int32_t pid = BackendPid();
    ASSERT_GT(pid, 0);
    Clock::duration took{};
    platform::Status st;
    {
        Frozen frozen(pid);
        const auto start = Clock::now();
        std::int32_t v = 0;
        st = conn_->QueryRow(Context::WithTimeout(1s), "select $1::int", 7).Scan(&v);
        took = Clock::now() - start;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, kDeadlineExceeded);
    EXPECT_TRUE(IsDeadlineExceeded(st.error()));
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 10s);
    // The server never confirmed: the connection is given up, and a pool would close it.
    EXPECT_TRUE(conn_->Broken());
}

TEST_F(DeadlineTest, StopRequestCancelsAStatement) {
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    auto r = conn_->Exec(Context{std::nullopt, stop.get_token()}, "select pg_sleep(30)");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kCanceled);
    EXPECT_EQ(r.error().code, platform::Code::canceled);
    EXPECT_FALSE(conn_->Broken());
}

TEST_F(DeadlineTest, EndedContextSendsNothing) {
    const auto ended = Context{Clock::now() - 1s, {}};
    auto r = conn_->Exec(ended, "create table never_made (x int)");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kDeadlineExceeded);
    EXPECT_FALSE(conn_->Broken());
    std::int64_t n = -1;
    ASSERT_TRUE(
        conn_->QueryRow(Context::Background(), "select count(*) from pg_class where relname = 'never_made'").Scan(&n));
    EXPECT_EQ(n, 0);
}

TEST_F(DeadlineTest, BatchPastItsDeadlineFailsEveryStatement) {
    Batch b;
    b.Queue("select 1");
    b.Queue("select pg_sleep(30)");
    b.Queue("select 3");
    auto results = conn_->SendBatch(Context::WithTimeout(300ms), b);
    // The server sends a pipeline's results when it reaches the sync, so none had come.
    for (int i = 0; i < 3; ++i) {
        auto r = results.Exec();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, kDeadlineExceeded);
        EXPECT_TRUE(IsDeadlineExceeded(r.error()));
    }
    // A pipeline cut short is not restored: the pool closes the connection.
    EXPECT_TRUE(conn_->Broken());
}

// The pool's calls honour the deadline too, and a connection given up is not lent again.
TEST_F(DeadlineTest, PoolDropsAConnectionGivenUpAtItsDeadline) {
    auto pool = Pool::New(db_.url + "&pool_max_conns=1");
    ASSERT_TRUE(pool) << pool.error().message;
    std::int32_t pid = 0;
    ASSERT_TRUE((*pool)->QueryRow(Context::Background(), "select pg_backend_pid()").Scan(&pid));
    {
        Frozen frozen(pid);
        auto r = (*pool)->Exec(Context::WithTimeout(500ms), "select 1");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, kDeadlineExceeded);
    }
    std::int32_t other = 0;
    ASSERT_TRUE((*pool)->QueryRow(Context::WithTimeout(10s), "select pg_backend_pid()").Scan(&other));
    EXPECT_NE(other, pid);
}

// A listener that accepts connections at the kernel level and never says a word: a connect to it
// must end at the context's deadline, not at connect_timeout.
TEST(ConnectDeadline, SilentServerEndsAtTheDeadline) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 16), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    struct Case {
        Context ctx;
        std::string timeout;  // connect_timeout, seconds
        const char* error;
        platform::Code code;  // the caller's deadline passed, or the server was out of reach
    };
    const Case cases[] = {
        {Context::WithTimeout(300ms), "120", kDeadlineExceeded, platform::Code::deadline},
        {Context::Background(), "2", "timeout expired", platform::Code::unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        const auto start = Clock::now();
        auto conn = Conn::Connect(c.ctx, ConnParams{{"host", "127.0.0.1"},
                                                    {"port", port},
                                                    {"user", "u"},
                                                    {"dbname", "d"},
                                                    {"sslmode", "disable"},
                                                    {"connect_timeout", c.timeout}});
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error().message, c.error);
        EXPECT_EQ(platform::CodeName(conn.error().code), platform::CodeName(c.code));
        EXPECT_LT(Clock::now() - start, 10s);
    }
    close(fd);
}

}  // namespace
}  // namespace platform::pg
