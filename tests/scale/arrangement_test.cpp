// The arrangement of several instances, started by the test on this machine: a PostgreSQL primary
// and a real streaming replica (pg_basebackup -R), three servers on their own ports sharing them,
// HAProxy over deploy/haproxy.cfg in front, and the fake site. One test walks through what the
// arrangement must do, step by step: the load spreads over the three; a first sight sent to all
// three at once is crawled once and answered everywhere; a refresh on one is served by the others;
// an instance killed outright is routed around; the replica stopped leaves the primary serving,
// and reads go back to the replica once it is up again; after an import's notice every read waits
// for the replica to have the import.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <iostream>
#include <set>
#include <thread>

#include "tests/scale/haproxy.hpp"
#include "tests/support/datasets/series_fixture.hpp"
#include "tests/support/fakesite/fake_site.hpp"
#include "tests/support/fakesite/pages.hpp"
#include "tests/support/pg/pg_harness.hpp"
#include "tests/support/server/server_harness.hpp"

namespace {

using namespace std::chrono_literals;
using showdial::testing::HttpResponse;
using showdial::testing::ServerProcess;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kDb = "showdial";
constexpr int kInstances = 3;

struct Instance {
    std::string name;
    unsigned short port = 0;
    std::unique_ptr<ServerProcess> process;
};

HttpResponse Get(const std::string& target, unsigned short port) {
    auto r = showdial::testing::Fetch("GET", target, {}, {}, port);
    return r ? *r : HttpResponse{};
}

// Until polls a condition the arrangement makes true in its own time; the limit only keeps a
// broken arrangement from hanging the test.
template <class F>
bool Until(F f, std::chrono::seconds limit = 20s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (f()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return f();
}

fakesite::Show ShowWith(const std::string& ttid, const std::string& title, const std::string& rating) {
    fakesite::Show show;
    show.ttid = ttid;
    show.title = title;
    for (int s = 1; s <= 2; ++s) {
        std::vector<fakesite::Card> cards;
        for (int e = 1; e <= 4; ++e) {
            fakesite::Card c = fakesite::MakeCard(s, e);
            c.rating = rating;
            cards.push_back(c);
        }
        show.seasons.push_back(cards);
    }
    return show;
}

std::size_t Requested(const fakesite::FakeSite& site, const std::string& url) {
    std::size_t n = 0;
    for (const auto& u : site.RequestedUrls()) n += u == url ? 1 : 0;
    return n;
}

// ReplicaReadsSince counts the replica's client sessions of the database that ran a statement of
// the program's own (not the read route's state checks) after `since`, a time the replica gave.
int ReplicaReadsSince(sd::testing::PgServer& replica, const std::string& since) {
    return std::stoi(replica.Scalar(
        "postgres", "select count(*) from pg_stat_activity where datname = '" + std::string(kDb) +
                        "' and backend_type = 'client backend' and state_change > '" + since +
                        "'::timestamptz and query not like '%pg_last_wal%' and query not like '%pg_is_in_recovery%'"));
}

TEST(Arrangement, ThreeInstancesBehindHaproxyOverAPrimaryAndAStreamingReplica) {
    auto primary = sd::testing::PgServer::StartOwn();
    primary->Exec("postgres", std::string("create database ") + kDb);
    // The imported series, for the search (which reads the replica too).
    primary->Exec(kDb, sdtest::kSeriesTableDdl);
    primary->Exec(kDb, sdtest::InsertSeries({{.tconst = "tt9100001", .title = "Spread Show", .startYear = 2020, .endYear = std::nullopt, .votes = 1000}}));
    auto replica = primary->StartReplica();

    fakesite::FakeSite site;
    const std::string stored = "tt9100001";
    const std::string firstSight = "tt9100002";
    fakesite::ServeShow(site, ShowWith(stored, "Spread Show", "6.1"));
    fakesite::Page slow;
    slow.delay = 1500ms;  // long enough for the three first sights to meet
    fakesite::ServeShow(site, ShowWith(firstSight, "Met Show", "7.2"), slow);

    // The servers. Only web1 refreshes, so that a refresh has one author.
    std::vector<Instance> web(kInstances);
    for (int i = 0; i < kInstances; ++i) {
        web[i].name = "web" + std::to_string(i + 1);
        web[i].port = scaletest::FreePort();
        Env env = {{"DRIVERNAME", "postgres"},
                   {"DATASOURCE", primary->URL(kDb) + "&pool_max_conns=8"},
                   {"DATASOURCE_REPLICA", replica->URL(kDb) + "&pool_max_conns=8"},
                   {"MIGRATE", "true"},
                   {"HTTP_PROXY", site.ProxyUrl()},
                   {"http_proxy", site.ProxyUrl()},
                   {"HTTP_ADDR", "127.0.0.1:" + std::to_string(web[i].port)},
                   {"HTTP_MAX_CONNS_PER_CLIENT", "0"},
                   {"INSTANCE_NAME", web[i].name},
                   {"EPISODE_SOURCES", "pages"},
                   {"REFRESH_AFTER", i == 0 ? "2s" : "0"},
                   // Longer than the test: a replica not replaying is skipped for its lag only
                   // after it, so reads that reach the primary meanwhile do so for read-your-writes.
                   {"REPLICA_MAX_LAG", "60s"}};
        for (const auto& kv : fakesite::TestEnvironment()) env.push_back(kv);
        auto started = ServerProcess::Start({.env = env, .port = web[i].port});
        ASSERT_TRUE(started) << started.error().message;
        web[i].process = std::move(*started);
    }

    const bool healthz = Get("/healthz", web[0].port).status == 200;
    auto haproxyPort = scaletest::FreePort();
    auto haproxy = scaletest::Haproxy::Start(SD_SOURCE_DIR "/deploy/haproxy.cfg",
                                             {{"SHOWDIAL_BIND", "127.0.0.1:" + std::to_string(haproxyPort)},
                                              {"SHOWDIAL_WEB1", "127.0.0.1:" + std::to_string(web[0].port)},
                                              {"SHOWDIAL_WEB2", "127.0.0.1:" + std::to_string(web[1].port)},
                                              {"SHOWDIAL_WEB3", "127.0.0.1:" + std::to_string(web[2].port)},
                                              {"SHOWDIAL_HEALTH_URI", healthz ? "/healthz" : "/"},
                                              {"SHOWDIAL_CHECK_INTER", "200ms"}});
    ASSERT_TRUE(haproxy) << haproxy.error().message;
    auto servedBy = [&](int requests, const std::string& target) {
        std::multiset<std::string> by;
        for (int i = 0; i < requests; ++i) {
            const HttpResponse r = Get(target, haproxyPort);
            EXPECT_EQ(r.status, 200) << target << " request " << i;
            by.insert(r.Header("X-Served-By").value_or("none"));
        }
        return by;
    };
    ASSERT_TRUE(Until([&] { return servedBy(0, "/").empty() && Get("/", haproxyPort).status == 200; }))
        << (*haproxy)->Log();

    // 1. A first sight sent to all three at once: one crawls, two wait, all answer the show.
    {
        std::vector<std::future<HttpResponse>> answers;
        for (const Instance& w : web) {
            answers.push_back(std::async(std::launch::async, [&] { return Get("/tvshow?ttid=" + firstSight, w.port); }));
        }
        for (int i = 0; i < kInstances; ++i) {
            const HttpResponse r = answers[i].get();
            EXPECT_EQ(r.status, 200) << web[i].name;
            EXPECT_NE(r.body.find("Met Show"), std::string::npos) << web[i].name;
        }
        EXPECT_EQ(Requested(site, fakesite::ShowUrl(firstSight)), 1u) << "crawled more than once";
        EXPECT_EQ(primary->Scalar(kDb, "select count(*) from tv_show where tt_imdb = '" + firstSight + "'"), "1");
        std::vector<std::string> crawled, waited;
        for (const Instance& w : web) {
            if (!w.process->StderrLinesWith({"first sight crawling", "ttid=" + firstSight}).empty()) {
                crawled.push_back(w.name);
            }
            for (const auto& line : w.process->StderrLinesWith({"first sight waiting", "ttid=" + firstSight})) {
                waited.push_back(w.name);
                std::cout << w.name << ": " << line << "\n";
            }
        }
        ASSERT_EQ(crawled.size(), 1u);
        EXPECT_EQ(waited.size(), 2u);
        std::cout << "first sight of " << firstSight << ": crawled by " << crawled[0] << ", waited: " << waited[0]
                  << (waited.size() > 1 ? ", " + waited[1] : "") << "\n";
    }

    // 2. Requests spread over the three.
    ASSERT_EQ(Get("/tvshow?ttid=" + stored, web[1].port).status, 200);
    {
        const auto by = servedBy(30, "/tvshow?ttid=" + stored);
        for (const Instance& w : web) EXPECT_GE(by.count(w.name), 5u) << w.name;
    }

    // 3. A refresh on web1 is served by the other two.
    {
        fakesite::ServeShow(site, ShowWith(stored, "Spread Show", "9.4"));
        ASSERT_EQ(Get("/tvshow?ttid=" + stored, web[2].port).body.find("9.4"), std::string::npos);
        const std::string sql = "select count(*) from episodes e join tv_show t on t.id = e.tv_show_id where t.tt_imdb = '" +
                                stored + "' and e.avg_rating::numeric = 9.4";
        // Stale after two seconds; web1 then refreshes it in the background of a request.
        ASSERT_TRUE(Until([&] {
            (void)Get("/tvshow?ttid=" + stored, web[0].port);
            return primary->Scalar(kDb, sql) == "8";
        }));
        const auto refreshed = std::chrono::steady_clock::now();
        for (int i = 1; i < kInstances; ++i) {
            EXPECT_TRUE(Until([&] { return Get("/tvshow?ttid=" + stored, web[i].port).body.find("9.4") != std::string::npos; }))
                << web[i].name;
            std::cout << web[i].name << " served the refresh "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - refreshed).count()
                      << " ms after it was committed\n";
        }
    }

    // 4. An instance killed outright is routed around once its health checks have failed.
    {
        ASSERT_EQ(::kill(web[1].process->Pid(), SIGKILL), 0);
        ASSERT_TRUE(web[1].process->WaitExit(10s));
        std::this_thread::sleep_for(1s);  // two failed checks 200 ms apart, and some room
        const auto by = servedBy(30, "/tvshow?ttid=" + stored);
        EXPECT_EQ(by.count("web2"), 0u);
        EXPECT_EQ(by.count("web1") + by.count("web3"), 30u);
    }

    // 5. The replica stopped: the primary serves.
    replica->StopServer();
    {
        const auto by = servedBy(20, "/tvshow?ttid=" + stored);
        EXPECT_EQ(by.size(), 20u);
        for (int i : {0, 2}) {
            EXPECT_TRUE(Until([&] { return !web[i].process->StderrLinesWith({"WARN", "replica skipped"}).empty(); }))
                << web[i].name;
        }
    }

    // One line a minute while it lasts, however many reads it turned away.
    for (int i : {0, 2}) EXPECT_EQ(web[i].process->StderrLinesWith({"WARN", "replica skipped"}).size(), 1u);

    // 6. The replica back: reads go to it again.
    replica->StartServer();
    for (int i : {0, 2}) {
        EXPECT_TRUE(Until([&] { return !web[i].process->StderrLinesWith({"replica in use again"}).empty(); }))
            << web[i].name;
    }
    const std::string since = replica->Scalar("postgres", "select now()::text");
    (void)servedBy(20, "/tvshow?ttid=" + stored);
    for (const auto& r : servedBy(4, "/api/search?q=spread")) EXPECT_NE(r, "none");
    EXPECT_NE(Get("/api/search?q=spread", haproxyPort).body.find("tt9100001"), std::string::npos);
    EXPECT_GE(ReplicaReadsSince(*replica, since), 1);

    // 7. An import's one notice for every show it changed, while the replica replays nothing:
    // every read waits for the replica to have the import, the page's and the search's alike.
    {
        // A transaction the replica has replayed, so that its lag is known (and small) when paused.
        primary->Exec(kDb, "create table import_mark (n int); insert into import_mark values (1)");
        ASSERT_TRUE(Until([&] { return replica->Scalar(kDb, "select count(*) from pg_tables where tablename = 'import_mark'") == "1"; }));
        replica->Exec("postgres", "select pg_wal_replay_pause()");
        primary->Exec(kDb, "begin; update tv_show set name = 'Spread Show Imported', updated_at = now() where tt_imdb = '" +
                               stored + "'; " +
                               sdtest::InsertSeries({{.tconst = "tt9100009", .title = "Imported Series", .startYear = 2021,
                                                      .endYear = std::nullopt, .votes = 900}}) +
                               "; select pg_notify('showdial_show', '*'); commit");
        const auto imported = std::chrono::steady_clock::now();
        // web3 (which never refreshes) shows the new name; both find the new series.
        EXPECT_TRUE(Until([&] { return Get("/tvshow?ttid=" + stored, web[2].port).body.find("Spread Show Imported") != std::string::npos; }));
        std::cout << "web3 served the import "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - imported).count()
                  << " ms after it was committed\n";
        for (int i : {0, 2}) {
            EXPECT_NE(Get("/api/search?q=imported", web[i].port).body.find("tt9100009"), std::string::npos) << web[i].name;
        }
        // The replica has not replayed it: the primary answered.
        EXPECT_EQ(replica->Scalar(kDb, "select name from tv_show where tt_imdb = '" + stored + "'"), "Spread Show");
        replica->Exec("postgres", "select pg_wal_replay_resume()");
        ASSERT_TRUE(Until([&] { return replica->Scalar(kDb, "select name from tv_show where tt_imdb = '" + stored + "'") == "Spread Show Imported"; }));
        // Replayed: reads return to the replica once the instance's check sees it.
        const std::string replayed = replica->Scalar("postgres", "select now()::text");
        int asked = 0;  // a search of its own each time: an answer kept in memory reads nothing
        EXPECT_TRUE(Until([&] {
            (void)Get("/api/search?q=series+" + std::to_string(++asked), web[2].port);
            return ReplicaReadsSince(*replica, replayed) >= 1;
        }));
    }
}

}  // namespace
