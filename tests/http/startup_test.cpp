// Start-up of the built server: its log lines, the start-up box, and a port that is taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "tests/http/e2e_support.hpp"

namespace showdial::testing {
namespace {

TEST(StartupTest, LogsStartedAndPrintsTheBoxOnceBound) {
    auto server = MustStart();
    ASSERT_TRUE(server);
    const std::string err = server->Stderr();
    static const std::regex kStarted(
        R"((^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d INFO server started port=8080 version=0\.2\.0-beta\.20250128-1 address=:8080\n)");
    EXPECT_TRUE(std::regex_search(err, kStarted)) << err;

    const std::string out = server->Stdout();
    for (const std::string part : {"showdial", "http://127.0.0.1:8080", "(bound on host 0.0.0.0 and port 8080)",
                                   "Prefork ", "Disabled", "Processes "}) {
        EXPECT_NE(out.find(part), std::string::npos) << part << " in\n" << out;
    }
    // GET and HEAD for each of the 31 routes: /, /tvshow, the eight static files, /search,
    // /api/search, /compare, /api/compare, /tvshow/card.png, /compare/card.png, /api/tvshow, the
    // ten versioned static files, /favicon.ico, /healthz, /readyz and /metrics.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(Handlers \.+ 62 )"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("PID \\.+ " + std::to_string(server->Pid()) + " "))) << out;
}

TEST(StartupTest, ListensOnAllIPv4Interfaces) {
    auto server = MustStart();
    ASSERT_TRUE(server);
    // Reach it through an address other than loopback's 127.0.0.1 when the machine has one.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8080);
    addr.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2: answered only by a 0.0.0.0 listener
    const bool reached = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    EXPECT_TRUE(reached);
}

TEST(StartupTest, ListensWhereHTTPAddrSays) {
    auto server = MustStart({.settings = {{"HTTP_ADDR", "127.0.0.1:8080"}}});
    ASSERT_TRUE(server);
    EXPECT_FALSE(server->LogLines("INFO server started port=8080 version=0.2.0-beta.20250128-1 address=127.0.0.1:8080")
                     .empty())
        << server->Stderr();
    const std::string out = server->Stdout();
    EXPECT_NE(out.find("(bound on host 127.0.0.1 and port 8080)"), std::string::npos) << out;
    // Bound on loopback's 127.0.0.1 alone: another loopback address is not answered.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8080);
    addr.sin_addr.s_addr = htonl(0x7f000002);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    EXPECT_EQ(MustFetch("GET", "/").status, 200);
}

TEST(StartupTest, PortTakenLogsCannotStartAndExitsZero) {
    auto lock = PortLock::Acquire();
    ASSERT_TRUE(lock) << lock.error().message;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8080);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "port 8080 is busy";
    ASSERT_EQ(::listen(fd, 16), 0);

    auto server = Stack::Start(WithoutMigration({.lock = *lock, .waitUntilReady = false}));
    ASSERT_TRUE(server) << server.error().message;
    const auto status = (*server)->WaitExit(std::chrono::seconds(120));
    ::close(fd);
    ASSERT_TRUE(status.has_value()) << "the server kept running";
    EXPECT_EQ(*status, 0);
    const std::string err = (*server)->Stderr();
    const auto started = err.find(" INFO server started port=8080 ");
    const auto failed = err.find(" ERROR cannot start server error=\"failed to listen: ");
    ASSERT_NE(started, std::string::npos) << err;
    ASSERT_NE(failed, std::string::npos) << err;
    EXPECT_LT(started, failed);
    EXPECT_EQ((*server)->Stdout().find("bound on host"), std::string::npos) << "no box without a bound port";
}

}  // namespace
}  // namespace showdial::testing
