// The clean stop: SIGTERM while clients keep sending lets the requests in flight finish (a slow
// first sight included), answers /readyz 503 meanwhile, writes the popularity still pending so
// that every stored answer sent raised it by one, logs "server stopped" and exits 0. A second
// signal ends the process at once.
#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/service/service_support.hpp"

namespace servicetest {
namespace {

using namespace std::chrono_literals;
using showdial::testing::RawClient;

// Sixteen clients keep asking for one show while a slower request holds the stop open, and their
// tally of 200 answers must end up equal to the popularity in the database.
TEST(CleanStop, RequestsInFlightFinishAndEveryAnsweredRequestIsCounted) {
    auto stack = showdial::testing::StartOrAbort({});
    StoreShow(*stack, "tt5100001", "Counted Through A Stop");
    // The 1500ms delay has to outlast the two sleeps below, 500ms and then 200ms, or the server
    // could be gone before /readyz is asked. About 800ms is left over.
    StoreShow(*stack, "tt5100002", "Slow To Find", 1500ms);
    ASSERT_EQ(MustFetch("GET", "/readyz").status, 200);

    std::atomic<bool> sending{true};
    std::atomic<int> answered{0}, refused{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c) {
        clients.emplace_back([&] {
            const std::string get = "GET /tvshow?ttid=tt5100001 HTTP/1.1\r\nHost: x\r\n\r\n";
            while (sending) {
                auto client = RawClient::Connect();
                if (!client) continue;
                // One connection is reused until a send fails, no response comes or the server
                // answers "Connection: close"; the outer loop then connects again, so new
                // connections are also tried during the stop.
                while (sending && client->Send(get)) {
                    auto r = client->ReadResponse();
                    if (!r) break;
                    if (r->status == 200) ++answered;
                    if (r->status == 503) ++refused;
                    if (r->Header("Connection").value_or("") == "close") break;
                }
            }
        });
    }
    std::optional<showdial::testing::HttpResponse> slow;
    std::thread slowClient([&] {
        if (auto r = showdial::testing::Fetch("GET", "/tvshow?ttid=tt5100002")) slow = *r;
    });
    // Gives the clients time to collect answers and the slow request time to get in flight before
    // the signal.
    std::this_thread::sleep_for(500ms);
    ASSERT_GT(answered.load(), 0);
    ASSERT_EQ(kill(stack->server().Pid(), SIGTERM), 0);
    // The slow first sight holds the stop open: the load balancer's check says not ready.
    std::this_thread::sleep_for(200ms);
    auto ready = showdial::testing::Fetch("GET", "/readyz");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, 503);
    EXPECT_EQ(ready->body, "stopping\n");

    const auto status = stack->server().WaitExit(30s);
    sending = false;
    // The clients are told to stop only after the process has exited, so they send through the
    // whole stop. The joins must come before the checks: slow is a plain optional written by its
    // thread, and the tallies are final only now.
    for (auto& t : clients) t.join();
    slowClient.join();
    ASSERT_EQ(status, 0) << stack->server().Stderr();
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->status, 200) << "the request in flight was finished";
    EXPECT_GT(refused.load(), 0) << "requests after the signal were refused";
    const std::string err = stack->server().Stderr();
    EXPECT_NE(err.find(" INFO stopping signal=SIGTERM"), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with(" INFO server stopped\n")) << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
    // Exact equality catches both an answer whose count was lost in the stop and one counted
    // twice.
    EXPECT_EQ(stack->Scalar("select popularity from tv_show where tt_imdb = 'tt5100001'"),
              std::to_string(answered.load()));
    std::printf("answered %d, refused %d during the stop\n", answered.load(), refused.load());
}

TEST(CleanStop, ASecondSignalEndsAtOnce) {
    auto stack = showdial::testing::StartOrAbort({});
    // The 20s delay is far longer than the 5s allowed for the exit below, so finishing the request
    // cannot explain an exit in time.
    StoreShow(*stack, "tt5100003", "Never Found In Time", 20s);
    std::thread slowClient([] { (void)showdial::testing::Fetch("GET", "/tvshow?ttid=tt5100003"); });
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(kill(stack->server().Pid(), SIGTERM), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(stack->server().Running()) << "the first signal waits for the request in flight";
    ASSERT_EQ(kill(stack->server().Pid(), SIGINT), 0);
    const auto status = stack->server().WaitExit(5s);
    ASSERT_TRUE(status);
    // SIGINT follows SIGTERM so that the status tells which signal ended the process: 128 + 2 =
    // 130, where SIGTERM would give 143.
    EXPECT_EQ(*status, 128 + SIGINT);
    EXPECT_NE(stack->server().Stderr().find("second signal, stopping at once"), std::string::npos);
    slowClient.join();
}

}  // namespace
}  // namespace servicetest
