// The server in this process on a free port: the connection cap and handlers off the I/O threads.
#include "platform/http/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "platform/http/test_server.hpp"
#include "tests/support/server/server_harness.hpp"

namespace platform::http {
namespace {

using showdial::testing::RawClient;

// The third client connects while both handlers block, which tests the refusal. After they finish,
// a fourth connects, which tests the closing of an idle connection. The clients all come from one
// address, and with maxConnsPerClient at 0 two of them are held at once, so only the total of 2 is
// in play.
TEST(ServerTest, AtTheCapTheLongestIdleMakesRoomAndBusyOnesGet503) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handlers reach this counter by reference, so it is declared before the server: locals go
    // in reverse order, and the server is stopped first.
    std::atomic<int> entered{0};
    RunningServer server({.appName = "t", .maxConnections = 2, .maxConnsPerClient = 0, .startupBox = false},
                         [&](Server& s) {
                             s.Get("/", [](Context& c) { return c.Send("ok"); });
                             s.Get("/slow", [&, released](Context& c) {
                                 entered.fetch_add(1);
                                 // One set_value has to release two waiting handlers, hence a
                                 // shared_future rather than a plain one.
                                 released.wait();
                                 return c.Send("slow");
                             });
                         });
    RawClient first = Connected(server.port());
    RawClient second = Connected(server.port());
    // Only sent, not read: a helper that waits for the answer, such as StatusOf, would block here,
    // because no answer comes before release is set.
    ASSERT_TRUE(first.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(second.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    while (entered.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Both places serve a request: nothing can be closed to make room, so the new one is refused.
    RawClient third = Connected(server.port());
    // The third client has sent no request, so this response can only come from the refusal of the
    // connection itself.
    auto refused = third.ReadResponse();
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->body, "Service Unavailable");
    EXPECT_EQ(refused->Header("Connection"), "close");
    EXPECT_EQ(refused->Header("Retry-After"), "1");
    EXPECT_EQ(refused->Header("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(third.PeerClosed());
    // The refusal is counted by its reason, and the refused connection never held a place.
    ConnectionCounts counts = server.server().Connections();
    EXPECT_EQ(counts.open, 2u);
    EXPECT_EQ(counts.refusedAtCap, 1u);
    EXPECT_EQ(counts.refusedPerClient, 0u);
    EXPECT_EQ(counts.refusedStopping, 0u);

    // Both waits return on this. Reading the two answers afterwards makes sure the connections
    // have gone from busy to idle before the next step.
    release.set_value();
    ASSERT_TRUE(first.ReadResponse());
    ASSERT_TRUE(second.ReadResponse());
    // Both are kept alive and idle now, the first one longer: a new connection closes it and is
    // served, and the second is unaffected.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // This request makes the second connection the more recently used one, by at least the 20 ms
    // slept, so which of the two has been idle longest is not left to chance.
    EXPECT_EQ(StatusOf(second, "/"), 200);
    RawClient fourth = Connected(server.port());
    EXPECT_EQ(StatusOf(fourth, "/"), 200);
    EXPECT_TRUE(first.PeerClosed());
    EXPECT_EQ(StatusOf(second, "/"), 200);
    // Closing the idle one to make room is no refusal.
    EXPECT_EQ(server.server().Connections().refusedAtCap, 1u);
}

// One I/O thread and four workers: if the handler ran on the I/O thread, /fast could not be
// answered until /slow was released, and the test would hang before reaching set_value.
TEST(ServerTest, BlockedHandlerDoesNotStallOtherConnections) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    RunningServer server({.appName = "t", .ioThreads = 1, .workers = 4, .startupBox = false}, [&](Server& s) {
        s.Get("/slow", [&, released](Context& c) {
            // A promise can be set once, and a second set_value throws, so this test may request
            // /slow a single time.
            entered.set_value();
            released.wait();
            return c.Send("slow");
        });
        s.Get("/fast", [](Context& c) { return c.Send("fast"); });
    });
    RawClient slow = Connected(server.port());
    ASSERT_TRUE(slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Without this wait /fast might be answered before /slow had even started, which would prove
    // nothing.
    entered.get_future().wait();

    // With the only I/O thread free, the other connection is answered while /slow still waits.
    RawClient fast = Connected(server.port());
    EXPECT_EQ(StatusOf(fast, "/fast"), 200);
    // An answer for a path with no route has to get through while the handler blocks, too.
    EXPECT_EQ(StatusOf(fast, "/missing"), 404);

    release.set_value();
    auto r = slow.ReadResponse();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "slow");
}

TEST(ServerTest, BindFailureIsReported) {
    Server first({.appName = "a", .startupBox = false});
    std::promise<unsigned short> bound;
    // Listen keeps its thread until Stop, so it needs one of its own. Port 0 lets the system
    // choose, and the callback hands over the chosen port once the socket is bound, so the second
    // server cannot try it too early.
    std::thread t([&] { (void)first.Listen("127.0.0.1:0", [&](unsigned short p) { bound.set_value(p); }); });
    const unsigned short port = bound.get_future().get();

    Server second({.appName = "b", .startupBox = false});
    const auto r = second.Listen("127.0.0.1:" + std::to_string(port));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("failed to listen: ")) << r.error().message;
    // "in use" comes from the system's text for EADDRINUSE, so the message must carry the cause
    // and not just the prefix.
    EXPECT_NE(r.error().message.find("in use"), std::string::npos) << r.error().message;
    // Stop makes Listen return, so the join can finish. Both must happen before t goes out of
    // scope, since destroying a joinable std::thread terminates the process.
    first.Stop();
    t.join();

    // A malformed address must come back from Listen as an error as well, with no port involved.
    EXPECT_FALSE(Server({.startupBox = false}).Listen("no-port"));
    EXPECT_FALSE(Server({.startupBox = false}).Listen("[zz]:80"));
}

// The table fixes the accepted forms: the host may be empty, an IPv6 address needs brackets, and
// names are not resolved, so "host:80" fails. Port 0 passes, 65536 is one past the largest port,
// and "8o" fails because the whole port must be digits.
TEST(ServerTest, ListenAddressForms) {
    struct Case {
        const char* address;
        bool valid;
    };
    const Case cases[] = {
        {":8080", true},      {"127.0.0.1:8080", true}, {"0.0.0.0:0", true},   {"[::1]:8080", true},
        {"[::]:443", true},   {"no-port", false},       {":", false},          {":65536", false},
        {"host:80", false},   {"[::1]80", false},       {"[zz]:80", false},    {"::1:80", false},
        {"1.2.3:80", false},  {"127.0.0.1:-1", false},  {"127.0.0.1:8o", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckListenAddress(c.address).has_value(), c.valid) << c.address;
}

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

RawClient ConnectedFrom(const char* address, unsigned short port) {
    auto client = RawClient::ConnectFrom(address, port);
    EXPECT_TRUE(client) << client.error().message;
    return std::move(*client);
}

// ClosedWithin waits for the server to end the connection and returns how long that took, or
// nothing when it sent bytes instead or kept the connection past `limit`.
std::optional<Clock::duration> ClosedAfter(RawClient& client, Clock::time_point since,
                                           std::chrono::milliseconds limit) {
    // A socket also turns readable when the peer closes, so PeerClosed must then tell an end from
    // data. `limit` runs from this call, while the returned time runs from `since`, which may lie
    // earlier.
    if (!client.WaitReadable(limit)) return std::nullopt;
    std::string extra;
    if (!client.PeerClosed(&extra)) return std::nullopt;
    return Clock::now() - since;
}

// The time-outs are short to keep the tests quick, and far enough apart (300, 500 and 1500 ms)
// that the measured time shows which of them ended a connection.
Config Quick() {
    return {.appName = "t", .headTimeout = 500ms, .idleTimeout = 1500ms, .writeTimeout = 300ms, .startupBox = false};
}

// Only GET is registered on "/", so other paths give 404 and PUT on "/" gives 405.
void Routes(Server& s) {
    s.Get("/", [](Context& c) { return c.Send("ok"); });
}

// The head time-out must bound the head as a whole. If each byte restarted it, a byte every 100 ms
// would keep the connection open until the head was complete.
TEST(ServerTest, HeadSentByteByByteIsCutOffAtTheHeadTimeout) {
    RunningServer server(Quick(), Routes);
    RawClient slow = Connected(server.port());
    const auto start = Clock::now();
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: aaaaaaaaaaaaaaaaaaaa\r\n\r\n";
    std::size_t sent = 0;
    // One byte every 100 ms would take seconds; the server gives the whole head 500 ms.
    while (sent < head.size() && !slow.WaitReadable(100ms)) {
        // WaitReadable in the loop condition both paces the bytes and notices a close. A failed
        // Send also means the connection has ended, and about five bytes are out by 500 ms.
        if (!slow.Send(head.substr(sent++, 1))) break;
    }
    const auto closed = ClosedAfter(slow, start, 5000ms);
    ASSERT_TRUE(closed) << "the slow head was neither cut off nor answered with nothing";
    // The server may start its timer slightly before the client reads its clock, so 50 ms of slack
    // is allowed. The upper bound is the idle time-out of 1500 ms, so a close by that one would
    // fail.
    EXPECT_GE(*closed, 450ms);
    EXPECT_LT(*closed, 1500ms);
    EXPECT_LT(sent, head.size());

    // A connection that sends nothing at all is also a head that never comes.
    RawClient silent = Connected(server.port());
    const auto silentStart = Clock::now();
    const auto silentClosed = ClosedAfter(silent, silentStart, 5000ms);
    ASSERT_TRUE(silentClosed);
    EXPECT_GE(*silentClosed, 450ms);

    RawClient normal = Connected(server.port());
    EXPECT_EQ(StatusOf(normal, "/"), 200);
}

TEST(ServerTest, KeptConnectionWaitsTheIdleTimeoutThenCloses) {
    RunningServer server(Quick(), Routes);
    RawClient client = Connected(server.port());
    ASSERT_EQ(StatusOf(client, "/"), 200);
    // Longer than the head time-out, shorter than the idle one: the next request is served.
    std::this_thread::sleep_for(900ms);
    ASSERT_EQ(StatusOf(client, "/"), 200);
    // Timed from the second answer: if the idle time still ran from the first, the close would
    // come about 600 ms from here, well under the 1400 ms asked for below.
    const auto answered = Clock::now();
    const auto closed = ClosedAfter(client, answered, 5000ms);
    ASSERT_TRUE(closed) << "the idle connection was not closed quietly";
    EXPECT_GE(*closed, 1400ms);
    EXPECT_LT(*closed, 3000ms);
}

TEST(ServerTest, StalledWriteIsAbandonedAtTheWriteTimeout) {
    // 64 << 20 is 67,108,864 bytes, meant to be far more than the socket buffers take in, so the
    // server's write stalls while the client is not reading.
    constexpr std::size_t kBody = 64 << 20;
    RunningServer server(Quick(),
                         [](Server& s) { s.Get("/big", [](Context& c) { return c.Send(std::string(kBody, 'x')); }); });
    RawClient client = Connected(server.port());
    ASSERT_TRUE(client.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The client reads nothing for well beyond the write time-out, then everything there is.
    std::this_thread::sleep_for(1500ms);
    std::string received;
    (void)client.PeerClosed(&received);
    // What was already buffered when the write was given up still arrives, so some bytes are
    // expected, but fewer than the body alone.
    EXPECT_GT(received.size(), 0u);
    EXPECT_LT(received.size(), kBody) << "the whole answer went out although the client read nothing";
}

// Unlike at the total cap, an idle connection is not closed to make room here: the first two are
// idle when the third is refused, and both stay open.
TEST(ServerTest, OneClientAddressCannotTakeEveryPlace) {
    Config config = Quick();
    // With 30 s neither time-out can free a place during the test, which would let the third
    // connection in.
    config.headTimeout = 30s;
    config.idleTimeout = 30s;
    config.maxConnsPerClient = 2;
    RunningServer server(config, Routes);
    RawClient first = ConnectedFrom("127.0.0.2", server.port());
    RawClient second = ConnectedFrom("127.0.0.2", server.port());
    // A connect can succeed before the server has accepted the connection. A full answer on each
    // shows that both are counted before the third arrives.
    ASSERT_EQ(StatusOf(first, "/"), 200);
    ASSERT_EQ(StatusOf(second, "/"), 200);
    RawClient third = ConnectedFrom("127.0.0.2", server.port());
    auto refused = third.ReadResponse();
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(refused->status, 503);
    EXPECT_TRUE(third.PeerClosed());
    const ConnectionCounts counts = server.server().Connections();
    EXPECT_EQ(counts.open, 2u);
    EXPECT_EQ(counts.refusedPerClient, 1u);
    EXPECT_EQ(counts.refusedAtCap, 0u);
    // Another address is served at once.
    RawClient other = ConnectedFrom("127.0.0.3", server.port());
    const auto start = Clock::now();
    EXPECT_EQ(StatusOf(other, "/"), 200);
    // One second is far below the 30 s time-outs, so the answer cannot have waited for another
    // connection to expire.
    EXPECT_LT(Clock::now() - start, 1s);
}

// When the end of a request is in doubt, the bytes after it cannot be assigned to a next one, so
// the server must answer 400 and close. POST has no route here, so a 400 also shows that this
// check comes before routing.
TEST(ServerTest, AmbiguousFramingIs400AndCloses) {
    RunningServer server(Quick(), Routes);
    struct Case {
        std::string request, body;
    };
    const Case cases[] = {
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nGET /next HTTP/1.1\r\nHost: x\r\n\r\n",
         "bad Transfer-Encoding"},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", "bad Transfer-Encoding"},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "bad Transfer-Encoding"},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcd",
         "Content-Length with Transfer-Encoding"},
        {"GET / HTTP/1.1\r\n\r\n", "missing Host"},
        {"GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "duplicate Host"},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Long: a\r\n b\r\n\r\n", "obsolete line folding"},
    };
    for (const auto& c : cases) {
        // The server closes after each 400, so every case needs a new connection.
        RawClient client = Connected(server.port());
        ASSERT_TRUE(client.Send(c.request));
        auto r = client.ReadResponse();
        ASSERT_TRUE(r) << c.request << ": " << r.error().message;
        EXPECT_EQ(r->status, 400) << c.request;
        EXPECT_EQ(r->body, c.body) << c.request;
        EXPECT_EQ(r->Header("Connection"), "close") << c.request;
        // Collects what follows the 400. In the first case an answer to the attached GET /next
        // would show up here.
        std::string extra;
        EXPECT_TRUE(client.PeerClosed(&extra)) << c.request << " then: " << extra;
    }
}

TEST(ServerTest, FrameworkAnswerHookAndTheBareAnswersWithoutIt) {
    const std::string page = "<!doctype html><style>p{}</style><p>lost</p>";
    Config withHook = Quick();
    // The hook holds page by reference, so page must outlive the server that calls it.
    withHook.frameworkAnswer = [&](Context& c, int status) {
        c.Status(status).Set("Content-Type", "text/html; charset=utf-8");
        (void)c.Send(page);
        return true;
    };
    {
        RunningServer server(withHook, Routes);
        RawClient client = Connected(server.port());
        // Both requests use one connection, so neither a 404 nor a 405 may close it.
        for (const auto& [request, status] : {std::pair{"GET /missing", 404}, std::pair{"PUT /", 405}}) {
            ASSERT_TRUE(client.Send(std::string(request) + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
            auto r = client.ReadResponse();
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->status, status);
            EXPECT_EQ(r->body, page);
            // The hook sets only the status and Content-Type, so this header and Allow must come
            // from the server. Allow belongs to the 405 alone and names HEAD because a GET route
            // answers that too.
            EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff");
            EXPECT_EQ(r->Header("Allow"), status == 405 ? std::optional<std::string>("GET, HEAD") : std::nullopt);
        }
    }
    RunningServer bare(Quick(), Routes);
    RawClient client = Connected(bare.port());
    // Two requests in one send: the answers must come back separately and in order.
    ASSERT_TRUE(client.Send("GET /missing HTTP/1.1\r\nHost: x\r\n\r\nPUT / HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto missing = client.ReadResponse();
    auto wrong = client.ReadResponse();
    ASSERT_TRUE(missing && wrong);
    // Comparing the raw text fixes the header order and the exact bytes. Date changes from run to
    // run, so it is taken from the response itself. The length 19 is that of "Cannot GET
    // /missing".
    EXPECT_EQ(missing->raw,
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\nContent-Length: "
              "19\r\nDate: " +
                  missing->Header("Date").value_or("") + "\r\n\r\nCannot GET /missing");
    EXPECT_EQ(wrong->raw,
              "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Type: text/plain; "
              "charset=utf-8\r\nX-Content-Type-Options: nosniff\r\nContent-Length: 18\r\nDate: " +
                  wrong->Header("Date").value_or("") + "\r\n\r\nMethod Not Allowed");
}

}  // namespace
}  // namespace platform::http
