#include "basekit/db/db.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/pg/pg_harness.hpp"

namespace basekit::db {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// A loopback port with nothing listening on it.
int ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

class NewPGXPoolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { db_ = sd::testing::PgServer::Get().CreateDatabase(); }
    static inline sd::testing::TestDatabase db_;
};

TEST_F(NewPGXPoolTest, ConnectsAndLogs) {
    ::testing::internal::CaptureStderr();
    auto pool = NewPGXPool(db_.url + "&pool_max_conns=3");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr(" INFO connected to database\n"));
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->Config().MaxConns, 3);
    // The ping opened the first connection and gave it back.
    EXPECT_EQ(pool->Stats().total, 1);
    EXPECT_EQ(pool->Stats().idle, 1);
    pool->Close();
}

TEST_F(NewPGXPoolTest, AcceptsKeywordValueForm) {
    ::testing::internal::CaptureStderr();
    auto pool = NewPGXPool(db_.keywords + " pool_max_conns=2");
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(pool->Ping(platform::pg::Context::Background()));
}

TEST_F(NewPGXPoolTest, MaxConnsZeroEndsTheProcess) {
    EXPECT_EXIT(NewPGXPool(db_.url + "&pool_max_conns=0"), ::testing::ExitedWithCode(2),
                HasSubstr("ERROR error connecting to database error=\"pool_max_conns too small: 0\""));
}

TEST_F(NewPGXPoolTest, UnparsablePoolSettingEndsTheProcess) {
    EXPECT_EXIT(NewPGXPool(db_.keywords + " pool_max_conn_idle_time=soon"), ::testing::ExitedWithCode(2),
                HasSubstr("ERROR error connecting to database error=\"invalid pool_max_conn_idle_time: "));
}

TEST_F(NewPGXPoolTest, UnreachableServerEndsTheProcess) {
    const std::string ds = "postgres://postgres:secretpw77@127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
    EXPECT_EXIT(NewPGXPool(ds), ::testing::ExitedWithCode(2),
                AllOf(HasSubstr("ERROR error pinging database, maybe incorrect datasource error="),
                      Not(HasSubstr("secretpw77"))));
}

TEST_F(NewPGXPoolTest, WrongPasswordNeverShowsThePassword) {
    const auto& pg = sd::testing::PgServer::Get();
    const std::string ds =
        "host=127.0.0.1 port=" + std::to_string(pg.port()) + " user=postgres password=wrongpw8812 dbname=" + db_.name;
    EXPECT_EXIT(NewPGXPool(ds), ::testing::ExitedWithCode(2),
                AllOf(HasSubstr("error pinging database, maybe incorrect datasource"),
                      HasSubstr("password authentication failed"), Not(HasSubstr("wrongpw8812"))));
}

}  // namespace
}  // namespace basekit::db
