// Popularity through a database restart under 1,000 connections: PostgreSQL is stopped and
// started while every connection keeps asking for a stored show; the show is answered from memory
// meanwhile, and once the database is back the popularity equals the number of answers of 200
// exactly: none lost, none counted twice. The cluster is this test's own, since stopping the
// shared one would fail every other suite of the process.
#include <atomic>
#include <thread>
#include <vector>

#include "tests/service/service_support.hpp"

namespace servicetest {
namespace {

using namespace std::chrono_literals;
using showdial::testing::RawClient;

TEST(PopularityThroughARestart, EveryAnswerIsCountedOnceAtAThousandConnections) {
    auto pg = sd::testing::PgServer::StartOwn();
    const auto db = pg->CreateDatabase();
    auto started = Stack::Start({.settings = {{"HTTP_MAX_CONNS_PER_CLIENT", "0"}}, .dataSource = db.url,
                                 .openFileLimit = 8192});
    ASSERT_TRUE(started) << started.error().message;
    Stack& stack = **started;
    StoreShow(stack, "tt5400001", "Counted Through A Restart");

    constexpr int kConnections = 1000;
    std::atomic<bool> sending{true};
    std::atomic<long> answered{0}, other{0};
    std::atomic<int> connected{0};
    std::vector<std::thread> clients;
    clients.reserve(kConnections);
    for (int c = 0; c < kConnections; ++c) {
        clients.emplace_back([&] {
            const std::string get = "GET /tvshow?ttid=tt5400001 HTTP/1.1\r\nHost: x\r\n\r\n";
            std::optional<RawClient> client;
            while (sending) {
                if (!client) {
                    auto made = RawClient::Connect();
                    if (!made) {
                        std::this_thread::sleep_for(10ms);
                        continue;
                    }
                    client.emplace(std::move(*made));
                    ++connected;
                }
                // Every request sent has its answer read, so the count below is what was answered.
                if (!client->Send(get)) {
                    client.reset();
                    continue;
                }
                auto r = client->ReadResponse();
                if (!r) {
                    client.reset();
                    continue;
                }
                if (r->status == 200) {
                    ++answered;
                } else {
                    ++other;
                }
            }
        });
    }
    std::this_thread::sleep_for(1500ms);
    pg->StopServer();
    std::this_thread::sleep_for(1500ms);
    const long duringOutage = answered.load();
    pg->StartServer();
    std::this_thread::sleep_for(1500ms);
    sending = false;
    for (auto& t : clients) t.join();
    EXPECT_GE(connected.load(), kConnections);

    const std::string want = std::to_string(answered.load());
    std::string counted;
    for (int i = 0; i < 200; ++i) {
        counted = pg->Scalar(db.name, "select popularity from tv_show where tt_imdb = 'tt5400001'");
        if (counted == want) break;
        std::this_thread::sleep_for(50ms);
    }
    std::printf("answered 200: %ld (%ld by the end of the outage), other answers: %ld, counted: %s\n",
                answered.load(), duringOutage, other.load(), counted.c_str());
    EXPECT_EQ(counted, want) << stack.Stderr().substr(0, 4000);
    EXPECT_GT(answered.load(), kConnections);
    // Nothing was given up on, so nothing is logged as lost.
    EXPECT_TRUE(stack.LogLines("popularity increments lost").empty());
}

}  // namespace
}  // namespace servicetest
