// A database outage under load in the log: PostgreSQL is stopped while many connections ask for
// shows, each answered 503 after a failed lookup. The log says so in a few lines (the first at
// once, then one a second with its count of repeats), and the lines account for every request.
// The cluster is this test's own, since it stops it.
#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "tests/service/service_support.hpp"

namespace servicetest {
namespace {

using namespace std::chrono_literals;
using showdial::testing::RawClient;

// How many failures a line stands for: its repeats=N, or 1 for a first line.
long Accounted(const std::string& line) {
    static const std::regex repeats(R"( repeats=([0-9]+)$)");
    std::smatch m;
    return std::regex_search(line, m, repeats) ? std::stol(m[1]) : 1;
}

TEST(DatabaseOutageLog, ARequestsFailureIsWrittenOnceASecondWithItsCount) {
    auto pg = sd::testing::PgServer::StartOwn();
    const auto db = pg->CreateDatabase();
    auto started = Stack::Start({.settings = {{"HTTP_MAX_CONNS_PER_CLIENT", "0"}}, .dataSource = db.url});
    ASSERT_TRUE(started) << started.error().message;
    Stack& stack = **started;
    pg->StopServer();

    constexpr int kClients = 32;
    std::atomic<bool> sending{true};
    std::atomic<long> refused{0}, other{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            std::optional<RawClient> client;
            for (long i = 0; sending; ++i) {
                if (!client) {
                    auto made = RawClient::Connect();
                    if (!made) continue;
                    client.emplace(std::move(*made));
                }
                // Shows never stored, each request its own: none is held in memory.
                char ttid[16];
                std::snprintf(ttid, sizeof ttid, "tt%02d%06ld", c, i % 1000000);
                if (!client->Send(std::string("GET /tvshow?ttid=") + ttid + " HTTP/1.1\r\nHost: x\r\n\r\n")) {
                    client.reset();
                    continue;
                }
                auto r = client->ReadResponse();
                if (!r) {
                    client.reset();
                    continue;
                }
                (r->status == 503 ? refused : other)++;
            }
        });
    }
    std::this_thread::sleep_for(2500ms);
    sending = false;
    for (auto& t : clients) t.join();

    // The last second's count is written when that second is over, with no request after it.
    std::vector<std::string> lines;
    long accounted = 0;
    for (int i = 0; i < 60; ++i) {
        std::this_thread::sleep_for(100ms);
        lines = stack.LogLines("failed to check tv show");
        accounted = 0;
        for (const std::string& l : lines) accounted += Accounted(l);
        if (accounted >= refused.load()) break;
    }
    std::printf("answered 503: %ld, other: %ld; log lines: %zu\n", refused.load(), other.load(), lines.size());
    for (const std::string& l : lines) std::printf("  %s\n", l.c_str());
    EXPECT_EQ(other.load(), 0);
    ASSERT_GT(refused.load(), 500) << "too few requests to show the repeats";
    EXPECT_EQ(accounted, refused.load()) << "every failed lookup is in the log, once";
    // A kind of failure writes a line as it starts and then one a second: 2.5 s of an outage, and
    // no more than a few kinds (the refused connection, the broken ones the pool still held).
    EXPECT_LE(lines.size(), 12u);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return Accounted(l) > 100; }))
        << "one line stands for a second's many failures";
    for (const std::string& l : lines) EXPECT_NE(l.find(" ERROR failed to check tv show ttid=tt"), std::string::npos) << l;
}

}  // namespace
}  // namespace servicetest
