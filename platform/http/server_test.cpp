// The server in this process on a free port: the connection cap and handlers off the I/O threads.
#include "platform/http/server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/support/server/server_harness.hpp"

namespace platform::http {
namespace {

using showdial::testing::RawClient;

// RunningServer serves on 127.0.0.1:<free port> from a thread of its own until destroyed.
class RunningServer {
public:
    explicit RunningServer(Config config, const std::function<void(Server&)>& routes) : server_(std::move(config)) {
        routes(server_);
        std::promise<unsigned short> bound;
        auto port = bound.get_future();
        thread_ = std::thread([this, &bound] {
            result_ = server_.Listen("127.0.0.1:0", [&bound](unsigned short p) { bound.set_value(p); });
        });
        port_ = port.get();
    }
    ~RunningServer() {
        server_.Stop();
        thread_.join();
    }
    unsigned short port() const { return port_; }

private:
    Server server_;
    std::thread thread_;
    platform::Status result_;
    unsigned short port_ = 0;
};

RawClient Connected(unsigned short port) {
    auto client = RawClient::Connect(port);
    EXPECT_TRUE(client) << client.error().message;
    return std::move(*client);
}

int StatusOf(RawClient& client, const std::string& path) {
    if (!client.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n")) return -1;
    auto r = client.ReadResponse();
    return r ? r->status : -1;
}

TEST(ServerTest, ConnectionsBeyondTheCapGet503AndAreClosed) {
    RunningServer server({.appName = "t", .maxConnections = 2, .startupBox = false},
                         [](Server& s) { s.Get("/", [](Context& c) { return c.Send("ok"); }); });
    RawClient first = Connected(server.port());
    RawClient second = Connected(server.port());
    // A served request proves each connection is counted before the next one arrives.
    ASSERT_EQ(StatusOf(first, "/"), 200);
    ASSERT_EQ(StatusOf(second, "/"), 200);

    RawClient third = Connected(server.port());
    auto refused = third.ReadResponse();
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->body, "Service Unavailable");
    EXPECT_EQ(refused->Header("Connection"), "close");
    EXPECT_TRUE(third.PeerClosed());

    // The counted ones are unaffected, and a freed place can be taken again.
    EXPECT_EQ(StatusOf(first, "/"), 200);
    { RawClient gone = std::move(second); }
    int status = -1;
    for (int attempt = 0; attempt < 500 && status != 200; ++attempt) {
        RawClient next = Connected(server.port());
        status = StatusOf(next, "/");
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status, 200);
}

TEST(ServerTest, BlockedHandlerDoesNotStallOtherConnections) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    RunningServer server({.appName = "t", .ioThreads = 1, .workers = 4, .startupBox = false}, [&](Server& s) {
        s.Get("/slow", [&, released](Context& c) {
            entered.set_value();
            released.wait();
            return c.Send("slow");
        });
        s.Get("/fast", [](Context& c) { return c.Send("fast"); });
    });
    RawClient slow = Connected(server.port());
    ASSERT_TRUE(slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    entered.get_future().wait();

    // With the only I/O thread free, the other connection is answered while /slow still waits.
    RawClient fast = Connected(server.port());
    EXPECT_EQ(StatusOf(fast, "/fast"), 200);
    EXPECT_EQ(StatusOf(fast, "/missing"), 404);

    release.set_value();
    auto r = slow.ReadResponse();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "slow");
}

TEST(ServerTest, BindFailureIsReported) {
    Server first({.appName = "a", .startupBox = false});
    std::promise<unsigned short> bound;
    std::thread t([&] { (void)first.Listen("127.0.0.1:0", [&](unsigned short p) { bound.set_value(p); }); });
    const unsigned short port = bound.get_future().get();

    Server second({.appName = "b", .startupBox = false});
    const auto r = second.Listen("127.0.0.1:" + std::to_string(port));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("failed to listen: ")) << r.error().message;
    EXPECT_NE(r.error().message.find("in use"), std::string::npos) << r.error().message;
    first.Stop();
    t.join();

    EXPECT_FALSE(Server({.startupBox = false}).Listen("no-port"));
    EXPECT_FALSE(Server({.startupBox = false}).Listen("[::1]:80"));
}

}  // namespace
}  // namespace platform::http
