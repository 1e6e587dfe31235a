// The health routes and the metrics: /healthz touches nothing, /readyz says whether the database
// answers at the newest schema, /metrics is the Prometheus text format and counts what was sent,
// and METRICS=false leaves the route out.
#include "tests/service/service_support.hpp"

namespace servicetest {
namespace {

TEST(Health, LiveAndReady) {
    auto stack = showdial::testing::StartOrAbort({});
    const auto live = MustFetch("GET", "/healthz");
    EXPECT_EQ(live.status, 200);
    EXPECT_EQ(live.body, "ok\n");
    const auto ready = MustFetch("GET", "/readyz");
    EXPECT_EQ(ready.status, 200);
    EXPECT_EQ(ready.body, "ready\n");
    // A schema behind the program's newest migration is not ready.
    stack->Exec("update schema_migrations set version = version - 1");
    const auto behind = MustFetch("GET", "/readyz");
    EXPECT_EQ(behind.status, 503);
    EXPECT_EQ(behind.body, "schema not current\n");
    stack->Exec("update schema_migrations set version = version + 1");
    EXPECT_EQ(MustFetch("GET", "/readyz").status, 200);
}

TEST(Metrics, TheTextFormatCountsTheRequestsSent) {
    auto stack = showdial::testing::StartOrAbort({});
    StoreShow(*stack, "tt5200001", "Measured");
    constexpr int kIndex = 7, kStored = 5, kMissing = 3;
    for (int i = 0; i < kIndex; ++i) ASSERT_EQ(MustFetch("GET", "/").status, 200);
    for (int i = 0; i < kStored; ++i) ASSERT_EQ(MustFetch("GET", "/tvshow?ttid=tt5200001").status, 200);
    for (int i = 0; i < kMissing; ++i) ASSERT_EQ(MustFetch("GET", "/tvshow").status, 400);

    const auto r = MustFetch("GET", "/metrics");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type").value_or(""), "text/plain; version=0.0.4; charset=utf-8");
    const auto samples = ParseMetrics(r.body);
    EXPECT_EQ(Sample(samples, R"(showdial_http_requests_total{route="/",status="200"})"), kIndex);
    // The first sight and the stored answers.
    EXPECT_EQ(Sample(samples, R"(showdial_http_requests_total{route="/tvshow",status="200"})"), 1 + kStored);
    EXPECT_EQ(Sample(samples, R"(showdial_http_requests_total{route="/tvshow",status="400"})"), kMissing);
    EXPECT_EQ(Sample(samples, R"(showdial_http_request_duration_seconds_count{route="/tvshow"})"), 1 + kStored + kMissing);
    EXPECT_EQ(Sample(samples, R"(showdial_first_sights_total{source="pages",outcome="stored"})"), 1);
    // One lookup asked the database, the rest were answered from memory.
    EXPECT_EQ(Sample(samples, R"(showdial_show_lookups_total{result="hit"})") +
                  Sample(samples, R"(showdial_show_lookups_total{result="miss"})"),
              1 + kStored);
    EXPECT_GE(Sample(samples, R"(showdial_show_lookups_total{result="hit"})"), kStored - 1);
    EXPECT_EQ(Sample(samples, R"(showdial_page_cache_lookups_total{result="miss"})"), 1);
    EXPECT_GT(Sample(samples, "showdial_page_cache_bytes"), 0);
    // The cached data is counted in the page data alive; nothing was refused for want of room.
    EXPECT_GE(Sample(samples, "showdial_page_data_bytes"), Sample(samples, "showdial_page_cache_bytes"));
    EXPECT_EQ(Sample(samples, "showdial_page_data_waiting"), 0);
    EXPECT_EQ(Sample(samples, "showdial_page_data_refused_total"), 0);
    EXPECT_EQ(Sample(samples, "showdial_show_channel_listening"), 1);
    EXPECT_GE(Sample(samples, R"(showdial_pool_connections{state="idle"})"), 0);
    EXPECT_GT(Sample(samples, "showdial_pool_acquires_total"), 0);
    EXPECT_GE(Sample(samples, "showdial_popularity_pending"), 0);
    // No import has run: its rows read 0 and it has no time.
    EXPECT_EQ(Sample(samples, R"(showdial_datasets_rows{table="imdb_series"})"), 0);
    EXPECT_EQ(Sample(samples, "showdial_datasets_last_import_timestamp_seconds"), -1);
}

// The connection gauge and the refusals are read from the server's own counts: the connections
// this test holds open and the one the per-address cap turns away.
TEST(Metrics, ConnectionsOpenAndRefused) {
    constexpr int kPerClient = 3;
    auto stack = showdial::testing::StartOrAbort({.settings = {{"HTTP_MAX_CONNS_PER_CLIENT", std::to_string(kPerClient)}}});
    using showdial::testing::RawClient;
    const auto served = [](RawClient& client, const std::string& path) -> std::optional<std::string> {
        if (!client.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n")) return std::nullopt;
        auto r = client.ReadResponse();
        if (!r || r->status != 200) return std::nullopt;
        return r->body;
    };
    std::vector<RawClient> held;
    for (int i = 0; i < kPerClient; ++i) {
        auto client = RawClient::ConnectFrom("127.0.0.5");
        ASSERT_TRUE(client) << client.error().message;
        // Answered, so admitted: each holds its place from here on.
        ASSERT_TRUE(served(*client, "/healthz")) << i;
        held.push_back(std::move(*client));
    }
    {
        auto refused = RawClient::ConnectFrom("127.0.0.5");
        ASSERT_TRUE(refused) << refused.error().message;
        auto answer = refused->ReadResponse();
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(answer->status, 503);
    }
    // Read on a connection already held, so the reading adds none.
    const auto text = served(held.front(), "/metrics");
    ASSERT_TRUE(text);
    const auto samples = ParseMetrics(*text);
    EXPECT_EQ(Sample(samples, "showdial_http_connections_open"), kPerClient);
    EXPECT_EQ(Sample(samples, R"(showdial_http_connections_refused_total{reason="client_cap"})"), 1);
    EXPECT_EQ(Sample(samples, R"(showdial_http_connections_refused_total{reason="cap"})"), 0);
    EXPECT_EQ(Sample(samples, R"(showdial_http_connections_refused_total{reason="stopping"})"), 0);
}

// At the connection cap with every place serving a request (each has sent part of its head), a new
// connection has nothing to close and is refused; the gauge counts the places held, and falls
// when clients leave.
TEST(Metrics, RefusedAtTheCapAndTheGaugeFalls) {
    // 128 descriptors leave room for 64 connections (a reserve of 64); the per-address cap is off,
    // so the whole cap is this test's.
    constexpr std::size_t kCap = 64;
    auto stack = showdial::testing::StartOrAbort(
        {.settings = {{"HTTP_MAX_CONNS_PER_CLIENT", "0"}}, .openFileLimit = 128});
    using showdial::testing::RawClient;
    std::vector<RawClient> held;
    for (std::size_t i = 0; i < kCap; ++i) {
        auto client = RawClient::ConnectFrom("127.0.0.6");
        ASSERT_TRUE(client) << client.error().message;
        // A head begun: the connection serves a request from here on and cannot be closed to make room.
        ASSERT_TRUE(client->Send("GET /metrics HTTP/1.1\r\n")) << i;
        held.push_back(std::move(*client));
    }
    // Wait until the server has taken every one (it answers on the first once all are counted).
    auto scrape = [](RawClient& client) -> std::map<std::string, double> {
        if (!client.Send("Host: x\r\n\r\n")) return {};
        auto r = client.ReadResponse();
        if (!r || r->status != 200) return {};
        // Begin the next head at once, so the connection stays busy.
        if (!client.Send("GET /metrics HTTP/1.1\r\n")) return {};
        return ParseMetrics(r->body);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::map<std::string, double> before;
    while (std::chrono::steady_clock::now() < deadline) {
        before = scrape(held.front());
        ASSERT_FALSE(before.empty());
        if (Sample(before, "showdial_http_connections_open") == kCap) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Sample(before, "showdial_http_connections_open"), kCap);
    EXPECT_EQ(Sample(before, R"(showdial_http_connections_refused_total{reason="cap"})"), 0);
    // A connection whose bytes the server has not read yet still counts as idle and would be closed
    // to make room; each read its bytes at once on being taken, so a moment is room enough.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    {
        auto refused = RawClient::ConnectFrom("127.0.0.7");
        ASSERT_TRUE(refused) << refused.error().message;
        auto answer = refused->ReadResponse();
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(answer->status, 503);
    }
    const auto atCap = scrape(held.front());
    ASSERT_FALSE(atCap.empty());
    EXPECT_EQ(Sample(atCap, R"(showdial_http_connections_refused_total{reason="cap"})"), 1);
    EXPECT_EQ(Sample(atCap, R"(showdial_http_connections_refused_total{reason="client_cap"})"), 0);
    EXPECT_EQ(Sample(atCap, "showdial_http_connections_open"), kCap);

    // Half the clients leave; the server notices each close on its own, so read until it has.
    constexpr std::size_t kLeft = kCap / 2;
    held.erase(held.begin() + kLeft, held.end());
    std::map<std::string, double> after;
    const auto closeDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < closeDeadline) {
        after = scrape(held.front());
        ASSERT_FALSE(after.empty());
        if (Sample(after, "showdial_http_connections_open") == kLeft) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Sample(after, "showdial_http_connections_open"), kLeft);
    // Clients that leave are no refusals.
    EXPECT_EQ(Sample(after, R"(showdial_http_connections_refused_total{reason="cap"})"), 1);
}

TEST(Metrics, OffWhenAskedSo) {
    auto stack = showdial::testing::StartOrAbort({.settings = {{"METRICS", "false"}}});
    EXPECT_EQ(MustFetch("GET", "/metrics").status, 404);
    EXPECT_EQ(MustFetch("GET", "/healthz").status, 200);
}

}  // namespace
}  // namespace servicetest
