// The server in this process: a clean stop, the hand-off of an inline-first handler, answers from
// shared bytes, the bound on bytes held for clients that do not read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/http/codec.hpp"
#include "platform/http/server.hpp"
#include "platform/http/test_server.hpp"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two promises pin a request in flight: `entered` tells the test that the handler is running and
// `release` keeps it there, so Shutdown meets one idle and one busy connection.
TEST(ServerLifecycle, ShutdownLetsTheRequestInFlightFinishAndClosesTheIdle) {
    std::promise<void> entered;
    std::promise<void> release;
    // A shared_future can be copied into the handler's closure, which a plain future cannot.
    std::shared_future<void> released = release.get_future().share();
    RunningServer server({.appName = "t", .startupBox = false}, [&](Server& s) {
        s.Get("/", [](Context& c) { return c.Send("ok"); });
        s.Get("/slow", [&, released](Context& c) {
            // A promise can be set only once and throws the second time, so /slow may be requested
            // once per test.
            entered.set_value();
            released.wait();
            return c.Send("finished");
        });
    });
    RawClient idle = Connected(server.port());
    // Reading a whole answer first makes this a kept-alive connection waiting for its next
    // request.
    ASSERT_EQ(StatusOf(idle, "/"), 200);
    RawClient busy = Connected(server.port());
    ASSERT_TRUE(busy.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Without this wait Shutdown could run before the request is read and close the connection as
    // idle.
    entered.get_future().wait();

    EXPECT_FALSE(server.server().Stopping());
    server.server().Shutdown(30s);
    EXPECT_TRUE(server.server().Stopping());
    // The kept-alive connection is closed at once; no new connection is taken.
    ASSERT_TRUE(idle.WaitReadable(2000ms));
    EXPECT_TRUE(idle.PeerClosed());
    // The connect may fail or still succeed; both are accepted as long as no 200 comes back.
    auto late = RawClient::Connect(server.port());
    EXPECT_FALSE(late && StatusOf(*late, "/") == 200);

    // This has to come before the read, which would otherwise wait for a handler that is still
    // blocked.
    release.set_value();
    auto answer = busy.ReadResponse();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->body, "finished");
    EXPECT_EQ(answer->Header("Connection"), "close");
    EXPECT_TRUE(busy.PeerClosed());
    EXPECT_TRUE(server.Join());
}

// The handler stays blocked until after Join, so only the grace running out can end Listen here.
TEST(ServerLifecycle, ShutdownEndsAtTheGraceWithARequestStillRunning) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    RunningServer server({.appName = "t", .startupBox = false}, [&](Server& s) {
        s.Get("/slow", [&, released](Context& c) {
            entered.set_value();
            released.wait();
            return c.Send("late");
        });
    });
    RawClient busy = Connected(server.port());
    ASSERT_TRUE(busy.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    entered.get_future().wait();
    const auto start = Clock::now();
    server.server().Shutdown(300ms);
    // A second call does not extend the grace.
    server.server().Shutdown(30s);
    EXPECT_TRUE(server.Join());
    const auto took = Clock::now() - start;
    // The lower bound leaves 50 ms of slack under the 300 ms grace; the upper one is far below 30
    // s, so a grace extended by the second call would fail.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 5s);
    // The worker is still blocked in the handler, and destroying the Server waits for running
    // handlers, so the test would hang at the end of the scope without this.
    release.set_value();
}

// The stop is remembered: a later Listen returns success, and with no connection to wait for it
// does not use up the 10 s grace.
TEST(ServerLifecycle, ShutdownBeforeListenReturnsAtOnce) {
    Server server({.appName = "t", .startupBox = false});
    server.Shutdown(10s);
    const auto start = Clock::now();
    EXPECT_TRUE(server.Listen("127.0.0.1:0"));
    EXPECT_LT(Clock::now() - start, 5s);
}

// The handler can run twice for one request, and OnWorker tells the passes apart: `kept=1` is
// answered in the first, a request without it goes through both.
TEST(ServerLifecycle, InlineFirstAnswersFromMemoryOrHandsOffToAWorker) {
    const std::thread::id* ioThread = nullptr;
    std::thread::id seenInline;
    std::thread::id seenWorker;
    RunningServer server({.appName = "t", .startupBox = false}, [&](Server& s) {
        s.Get(
            "/page",
            [&](Context& c) {
                if (!c.OnWorker()) {
                    seenInline = std::this_thread::get_id();
                    if (c.Query("kept") == "1") return c.Send("from memory");
                    // Set only on the pass that hands off, to check that nothing from that pass
                    // reaches the client.
                    c.Set("X-Dropped", "set before the hand-off");
                    return c.HandOff();
                }
                seenWorker = std::this_thread::get_id();
                return c.Send("from the database");
            },
            Dispatch::InlineFirst);
    });
    (void)ioThread;
    RawClient client = Connected(server.port());
    ASSERT_TRUE(client.Send("GET /page?kept=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto kept = client.ReadResponse();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->body, "from memory");
    // A default-constructed id stands for no thread, so equality shows that the worker pass has
    // not run.
    EXPECT_EQ(seenWorker, std::thread::id());

    ASSERT_TRUE(client.Send("GET /page HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto handed = client.ReadResponse();
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->body, "from the database");
    EXPECT_FALSE(handed->Header("X-Dropped").has_value());
    EXPECT_NE(seenWorker, std::thread::id());
    // The second request's inline pass wrote `seenInline` again, so this compares the two passes
    // of one request.
    EXPECT_NE(seenWorker, seenInline);
}

TEST(ServerLifecycle, SharedBytesAreSentWholeToEveryClient) {
    const SharedBytes bytes = std::make_shared<const std::string>(std::string(3 << 20, 'p') + "end");
    RunningServer server({.appName = "t", .startupBox = false}, [&](Server& s) {
        s.Get("/kept", [&](Context& c) {
            c.Set("Content-Type", "text/html; charset=utf-8");
            return c.Send(bytes);
        });
    });
    RawClient a = Connected(server.port());
    RawClient b = Connected(server.port());
    // Both requests go out before either answer is read, so the two answers can be under way
    // together over the same bytes.
    for (RawClient* client : {&a, &b}) {
        ASSERT_TRUE(client->Send("GET /kept HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    const std::size_t size = bytes->size();
    for (RawClient* client : {&a, &b}) {
        auto r = client->ReadResponse();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->body.size(), size);
        // The last filler byte plus the marker: a tail that is cut off or shifted does not match.
        EXPECT_TRUE(r->body.ends_with("pend"));
        EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff");
    }
    // HEAD gives the length without the bytes.
    ASSERT_TRUE(a.Send("HEAD /kept HTTP/1.1\r\nHost: x\r\n\r\n"));
    // An answer to HEAD announces 3145731 bytes but carries none, so the reader must be told not
    // to wait for them.
    auto head = a.ReadResponse(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->Header("Content-Length"), std::to_string(size));
    EXPECT_TRUE(head->body.empty());
}

TEST(ServerLifecycle, ClientsThatDoNotReadAreDroppedBeyondTheHeldBytes) {
    // The bound below is 20971520 bytes: two whole bodies (16777216) fit, three (25165824) do not.
    constexpr std::size_t kBody = 8 << 20;
    // Room for about two stalled answers: the third stalled reader pushes out the oldest.
    RunningServer server({.appName = "t", .heldAnswerBytes = 2 * kBody + kBody / 2, .startupBox = false},
                         [](Server& s) { s.Get("/big", [](Context& c) { return c.Send(std::string(kBody, 'x')); }); });
    std::vector<RawClient> stalled;
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(Connected(server.port()));
        ASSERT_TRUE(stalled.back().Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
        // The pause lets each answer stall before the next begins, which makes the first
        // connection the longest stalled.
        std::this_thread::sleep_for(100ms);
    }
    // The first one is dropped; it gets only what had gone out before.
    std::string received;
    ASSERT_TRUE(stalled[0].WaitReadable(2000ms));
    (void)stalled[0].PeerClosed(&received);
    EXPECT_LT(received.size(), kBody);
    // The last one, still within the bound, gets its whole answer when it reads.
    auto last = stalled[2].ReadResponse();
    ASSERT_TRUE(last) << last.error().message;
    EXPECT_EQ(last->body.size(), kBody);
}

TEST(ServerLifecycle, LongTargetIs414AndBareLineFeedsAre400AtOnce) {
    // Under the default limit of 4096 the 2014-byte request line of the first case would fit.
    RunningServer server({.appName = "t", .headerLimit = 1024, .startupBox = false},
                         [](Server& s) { s.Get("/", [](Context& c) { return c.Send("ok"); }); });
    struct Case {
        std::string request;
        int status;
        std::string body;
    };
    // The second case sends 1105 bytes with no line end, so the limit must act before the line is
    // complete. The third has a short request line and a long header, hence 431. The last two put
    // the bare LF after the request line and after a header line.
    const Case cases[] = {
        {"GET /" + std::string(2000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414, std::string(ReasonPhrase(414))},
        {"GET /" + std::string(1100, 'a'), 414, std::string(ReasonPhrase(414))},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1100, 'b') + "\r\n\r\n", 431,
         "Request Header Fields Too Large"},
        {"GET / HTTP/1.1\nHost: x\n\n", 400, "bare LF in request head"},
        {"GET / HTTP/1.1\r\nHost: x\n\r\n", 400, "bare LF in request head"},
    };
    for (const auto& c : cases) {
        // Each case needs a new connection, since the server closes it after such an error.
        RawClient client = Connected(server.port());
        ASSERT_TRUE(client.Send(c.request));
        // Answered at once, not after the head time-out (10 s by default).
        ASSERT_TRUE(client.WaitReadable(3000ms)) << c.request.substr(0, 40);
        auto r = client.ReadResponse();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status, c.status) << c.request.substr(0, 40);
        EXPECT_EQ(r->body, c.body);
        EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff");
    }
}

}  // namespace
}  // namespace platform::http
