// The built server against clients that hold connections, send slowly or frame requests
// ambiguously, over real sockets: the connection cap that follows the open-file limit, the cap per
// client address, the head and idle time-outs, strict framing and the headers of HTML answers.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/http/e2e_support.hpp"

namespace showdial::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The test itself holds a few hundred connections.
void RaiseOwnOpenFileLimit() {
    // Raising the soft limit up to the hard one needs no privilege. Should it fail, nothing is
    // reported here; the tests would notice through Opened, which records each failed connection.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Opened holds `n` connections from `address`, each without a request.
std::vector<RawClient> Opened(std::size_t n, const char* address = "127.0.0.1") {
    // On the first failure the list comes back short, with the failure recorded. Tests whose
    // numbers depend on all n connections check the size before going on.
    std::vector<RawClient> clients;
    for (std::size_t i = 0; i < n; ++i) {
        auto client = RawClient::ConnectFrom(address);
        if (!client) {
            ADD_FAILURE() << "connection " << i << ": " << client.error().message;
            break;
        }
        clients.push_back(std::move(*client));
    }
    return clients;
}

// Outcome counts what the server did to held connections: answered 503 and closed (each answer
// checked), or closed without a byte to make room for others. The others got nothing at all.
struct Outcome {
    std::size_t refused = 0;
    std::size_t closedSilently = 0;
};
Outcome Outcomes(std::vector<RawClient>& clients) {
    Outcome outcome;
    for (auto& client : clients) {
        if (!client.WaitReadable(0ms)) continue;
        std::string bytes;
        // Reads to the end: each of them is closed, with or without an answer.
        if (client.PeerClosed(&bytes)) {
            ++outcome.closedSilently;
            continue;
        }
        EXPECT_TRUE(bytes.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << bytes;
        EXPECT_NE(bytes.find("\r\nRetry-After: 1\r\n"), std::string::npos) << bytes;
        EXPECT_NE(bytes.find("\r\nConnection: close\r\n"), std::string::npos) << bytes;
        EXPECT_TRUE(bytes.ends_with("\r\n\r\nService Unavailable")) << bytes;
        ++outcome.refused;
    }
    return outcome;
}
std::size_t Refused(std::vector<RawClient>& clients) { return Outcomes(clients).refused; }

// TimedFetch fetches and says how long the answer took.
HttpResponse TimedFetch(std::string_view target, Clock::duration& took) {
    const auto start = Clock::now();
    HttpResponse r = MustFetch("GET", target);
    took = Clock::now() - start;
    return r;
}

TEST(HostileClientsTest, TwiceTheCapOfIdleConnectionsAndANewClientIsStillAnswered) {
    RaiseOwnOpenFileLimit();
    // 256 descriptors leave room for 192 connections (a reserve of 64); one address may hold a
    // quarter of them.
    constexpr std::size_t kCap = 192;
    auto server = MustStart({.openFileLimit = 256});
    ASSERT_TRUE(server);
    std::vector<RawClient> idle;
    for (int a = 0; a < 48; ++a) {
        const std::string address = "127.0.2." + std::to_string(a + 1);
        for (auto& c : Opened(2 * kCap / 48, address.c_str())) idle.push_back(std::move(c));
    }
    ASSERT_EQ(idle.size(), 2 * kCap);
    std::this_thread::sleep_for(500ms);

    // Each connection beyond the cap closed the one idle longest; none was refused.
    Clock::duration took{};
    const HttpResponse normal = TimedFetch("/", took);
    EXPECT_EQ(normal.status, 200);
    EXPECT_LT(took, 1s);
    const Outcome held = Outcomes(idle);
    EXPECT_EQ(held.refused, 0u);
    EXPECT_GE(held.closedSilently, kCap);

    // One address alone is held to its quarter: beyond it, 503 with Retry-After.
    std::vector<RawClient> greedy = Opened(kCap / 4 + 8, "127.0.3.1");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Refused(greedy), 8u);

    server->Stop();
    const std::string log = server->Stderr();
    EXPECT_EQ(server->LogLines("WARN connections refused").size(), 1u) << log;
    EXPECT_NE(log.find("over_client_cap=8"), std::string::npos) << log;
    EXPECT_NE(log.find("max_connections=192 max_per_client=48"), std::string::npos) << log;
}

TEST(HostileClientsTest, OneClientsIdleConnectionsLeaveOthersServed) {
    RaiseOwnOpenFileLimit();
    auto server = MustStart({.settings = {{"HTTP_MAX_CONNS_PER_CLIENT", "16"}}});
    ASSERT_TRUE(server);
    std::vector<RawClient> greedy = Opened(32, "127.0.0.2");
    ASSERT_EQ(greedy.size(), 32u);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Refused(greedy), 16u);

    Clock::duration took{};
    EXPECT_EQ(TimedFetch("/", took).status, 200);
    EXPECT_LT(took, 1s);
    auto more = RawClient::ConnectFrom("127.0.0.2");
    ASSERT_TRUE(more);
    auto r = more->ReadResponse();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 503);
}

TEST(HostileClientsTest, HeadDrippedByteByByteIsClosedAtTheHeadTimeout) {
    auto server = MustStart({.settings = {{"HTTP_HEAD_TIMEOUT", "3s"}}});
    ASSERT_TRUE(server);
    auto slow = RawClient::Connect();
    ASSERT_TRUE(slow);
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto start = Clock::now();
    std::size_t sent = 0;
    // One byte a second: the head would need half a minute.
    while (sent < head.size() && !slow->WaitReadable(1s)) {
        if (!slow->Send(head.substr(sent++, 1))) break;
    }
    std::string extra;
    EXPECT_TRUE(slow->PeerClosed(&extra)) << extra;
    const auto closed = Clock::now() - start;
    EXPECT_GE(closed, 2900ms);
    EXPECT_LT(closed, 6s);
    EXPECT_LT(sent, head.size());
    EXPECT_EQ(MustFetch("GET", "/").status, 200);
}

TEST(HostileClientsTest, IdleKeptConnectionIsClosedAtTheIdleTimeout) {
    auto server = MustStart({.settings = {{"HTTP_IDLE_TIMEOUT", "2s"}}});
    ASSERT_TRUE(server);
    auto client = RawClient::Connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto r = client->ReadResponse();
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->status, 200);
    const auto answered = Clock::now();
    std::string extra;
    EXPECT_TRUE(client->PeerClosed(&extra)) << extra;
    const auto closed = Clock::now() - answered;
    EXPECT_GE(closed, 1900ms);
    EXPECT_LT(closed, 5s);
}

// utime + stime of a process, in clock ticks.
long CPUTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field, the program name in parentheses, may itself contain spaces or parentheses.
    // Cutting after the last ')' and the space behind it lands on field 3, which is why the loop
    // counts from 3; utime is field 14 and stime field 15. The process must still exist.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

TEST(HostileClientsTest, OutOfDescriptorsTheAcceptLoopPausesInsteadOfSpinning) {
    RaiseOwnOpenFileLimit();
    auto server = MustStart({.settings = {{"HTTP_MAX_CONNS_PER_CLIENT", "0"}}});
    ASSERT_TRUE(server);
    // Taken away after start, so that the cap (from the limit at start) is far above what is left.
    rlimit tight{.rlim_cur = 64, .rlim_max = RLIM_INFINITY};
    rlimit before{};
    ASSERT_EQ(::prlimit(server->Pid(), RLIMIT_NOFILE, nullptr, &before), 0);
    tight.rlim_max = before.rlim_max;
    ASSERT_EQ(::prlimit(server->Pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
    std::vector<RawClient> flood = Opened(200);
    std::this_thread::sleep_for(500ms);

    const long ticksBefore = CPUTicks(server->Pid());
    std::this_thread::sleep_for(2s);
    const long used = CPUTicks(server->Pid()) - ticksBefore;
    // A loop retrying accept at once would burn a whole core: 2 s of ticks.
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 4) << "ticks used while out of descriptors";

    ASSERT_EQ(::prlimit(server->Pid(), RLIMIT_NOFILE, &before, nullptr), 0);
    flood.clear();
    Clock::duration took{};
    EXPECT_EQ(TimedFetch("/", took).status, 200) << server->Stderr();
    server->Stop();
    EXPECT_EQ(server->LogLines("WARN accept failed, pausing").size(), 1u) << server->Stderr();
}

// The tests of this suite share one server started with the default options, so none of them may
// stop it or change its limits.
class HostileRequestsTest : public SharedServerTest {};

TEST_F(HostileRequestsTest, AmbiguousFramingIs400AndTheConnectionCloses) {
    struct Case {
        std::string request, body;
    };
    // In the first case a second request follows the refused head. If the server guessed at the
    // framing, it might answer those bytes as a request of their own.
    const Case cases[] = {
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n",
         "bad Transfer-Encoding"},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", "bad Transfer-Encoding"},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "bad Transfer-Encoding"},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "bad Transfer-Encoding"},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcd",
         "Content-Length with Transfer-Encoding"},
        {"GET / HTTP/1.1\r\n\r\n", "missing Host"},
        {"GET / HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n", "duplicate Host"},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Long: a\r\n\tb\r\n\r\n", "obsolete line folding"},
    };
    for (const auto& c : cases) {
        // A new connection for each case, since the server closes it after the 400.
        auto client = RawClient::Connect();
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->Send(c.request));
        auto r = client->ReadResponse();
        ASSERT_TRUE(r) << c.request << ": " << r.error().message;
        EXPECT_EQ(r->status, 400) << c.request;
        EXPECT_EQ(r->body, c.body) << c.request;
        std::string extra;
        // The close must follow the one answer directly; anything more the server sent, such as a
        // reply to the bytes behind the head, is shown through extra.
        EXPECT_TRUE(client->PeerClosed(&extra)) << c.request << " then: " << extra;
    }
}

TEST_F(HostileRequestsTest, SecurityHeadersOnHTMLAnswersAndNosniffOnEvery) {
    const HttpResponse page = MustFetch("GET", "/");
    ASSERT_EQ(page.status, 200);
    ASSERT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(page.Header("Referrer-Policy"), "strict-origin-when-cross-origin");
    const std::string policy = page.Header("Content-Security-Policy").value_or("");
    for (const char* part : {"default-src 'none'", "script-src 'self'", "style-src 'self'", "frame-ancestors 'none'",
                             "base-uri 'none'", "form-action 'self'"}) {
        EXPECT_NE(policy.find(part), std::string::npos) << part << " in " << policy;
    }
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;

    for (const char* target : {"/missing", "/tvshow"}) {
        const HttpResponse plain = MustFetch("GET", target);
        EXPECT_EQ(plain.Header("Content-Type"), "text/plain; charset=utf-8") << target;
        EXPECT_FALSE(plain.Header("Content-Security-Policy").has_value()) << target;
        EXPECT_EQ(plain.Header("X-Content-Type-Options"), "nosniff") << target;
        EXPECT_FALSE(plain.Header("Referrer-Policy").has_value()) << target;
    }
}

}  // namespace
}  // namespace showdial::testing
