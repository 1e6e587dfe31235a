// Stores that stand for processes sharing one database (and a replica): of those claiming a first
// sight one crawls, the others wait for its show, take the claim over when it gives up, or give up when it takes
// longer than their wait; reads after a write go to the primary until the replica has replayed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "internal/show/pg_show_store.hpp"
#include "tests/support/pg/pg_harness.hpp"

namespace showdial::show {
namespace {

using namespace std::chrono_literals;
using Kind = FirstSightClaim::Kind;

sqlc::CreateEpisodesParams Ep(std::int32_t season, std::int32_t number) {
    return sqlc::CreateEpisodesParams{0, season, number, {}, "E", "plot", 8.0f, 100, {}, {}};
}

class FirstSightClaimTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto& pg = sd::testing::PgServer::Get();
        db_ = pg.CreateDatabase();
        pg.Migrate(db_.name);
    }
    // A store of its own pool: another process, as far as the database can tell.
    static std::shared_ptr<PgShowStore> Process() {
        auto pool = platform::pg::Pool::New(db_.url + "&pool_max_conns=4");
        EXPECT_TRUE(pool) << pool.error().message;
        return std::make_shared<PgShowStore>(*pool);
    }
    static ClaimOptions Options(std::string instance, std::chrono::milliseconds wait) {
        return ClaimOptions{std::move(instance), 5000ms, wait};
    }
    static void Store(PgShowStore& store, const std::string& ttid) {
        const std::vector<sqlc::CreateEpisodesParams> eps{Ep(1, 1), Ep(1, 2)};
        auto created = store.Create(Context::WithTimeout(5s), sqlc::CreateTVShowParams{"Shown", ttid, "pages"}, eps);
        ASSERT_TRUE(created) << created.error().error.message;
    }
    static inline sd::testing::TestDatabase db_;
};

TEST_F(FirstSightClaimTest, OneCrawlsAndTheOthersGetItsStoredShow) {
    auto crawler = Process();
    auto a = Process();
    auto b = Process();
    FirstSightClaim claim = crawler->ClaimFirstSight("tt7000001", Options("web1", 0ms));
    ASSERT_EQ(claim.kind, Kind::Crawl);
    ASSERT_NE(claim.hold, nullptr);
    auto waitA = std::async(std::launch::async, [&] { return a->ClaimFirstSight("tt7000001", Options("web2", 30s)); });
    auto waitB = std::async(std::launch::async, [&] { return b->ClaimFirstSight("tt7000001", Options("web3", 30s)); });
    // They wait while the crawler holds the claim and nothing is stored.
    EXPECT_EQ(waitA.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(sd::testing::PgServer::Get().Scalar(
                  db_.name, "select count(*) from pg_stat_activity where application_name = 'web1'"),
              "1");
    Store(*crawler, "tt7000001");
    claim.hold.reset();
    for (auto* f : {&waitA, &waitB}) {
        FirstSightClaim got = f->get();
        ASSERT_EQ(got.kind, Kind::Stored);
        ASSERT_TRUE(got.show);
        EXPECT_EQ(got.show->TtImdb, "tt7000001");
        EXPECT_EQ(got.show->Name, "Shown");
    }
    // Stored now: a later claim finds the show at once.
    EXPECT_EQ(a->ClaimFirstSight("tt7000001", Options("web2", 0ms)).kind, Kind::Stored);
}

TEST_F(FirstSightClaimTest, ACrawlerThatGivesUpHandsTheClaimToAWaiter) {
    auto crawler = Process();
    auto waiter = Process();
    FirstSightClaim claim = crawler->ClaimFirstSight("tt7000002", Options("web1", 0ms));
    ASSERT_EQ(claim.kind, Kind::Crawl);
    auto wait = std::async(std::launch::async, [&] { return waiter->ClaimFirstSight("tt7000002", Options("web2", 30s)); });
    EXPECT_EQ(wait.wait_for(200ms), std::future_status::timeout);
    claim.hold.reset();  // the crawl failed: nothing stored
    FirstSightClaim next = wait.get();
    EXPECT_EQ(next.kind, Kind::Crawl);
    EXPECT_NE(next.hold, nullptr);
}

TEST_F(FirstSightClaimTest, AWaitLongerThanItsLimitEndsTimedOut) {
    auto crawler = Process();
    auto waiter = Process();
    FirstSightClaim claim = crawler->ClaimFirstSight("tt7000003", Options("web1", 0ms));
    ASSERT_EQ(claim.kind, Kind::Crawl);
    EXPECT_EQ(waiter->ClaimFirstSight("tt7000003", Options("web2", 200ms)).kind, Kind::TimedOut);
    // Other shows are not held up by it.
    EXPECT_EQ(waiter->ClaimFirstSight("tt7000004", Options("web2", 0ms)).kind, Kind::Crawl);
}

TEST_F(FirstSightClaimTest, ClaimsOutliveADatabaseRestartOfTheirSession) {
    auto store = Process();
    // The claim session is ended from outside (as a restart would): the next claim opens another.
    EXPECT_EQ(store->ClaimFirstSight("tt7000005", Options("web9", 0ms)).kind, Kind::Crawl);
    sd::testing::PgServer::Get().Exec(
        db_.name, "select pg_terminate_backend(pid) from pg_stat_activity where application_name = 'web9'");
    EXPECT_EQ(store->ClaimFirstSight("tt7000006", Options("web9", 0ms)).kind, Kind::Crawl);
}

// Read-your-writes through a replica that has not replayed the write yet.
TEST(ReadYourWrites, AShowJustStoredIsReadFromThePrimaryUntilTheReplicaHasIt) {
    auto primary = sd::testing::PgServer::StartOwn();
    primary->Migrate("postgres");
    auto replica = primary->StartReplica();
    auto pool = *platform::pg::Pool::New(primary->URL("postgres") + "&pool_max_conns=4");
    auto replicaPool = *platform::pg::Pool::New(replica->URL("postgres") + "&pool_max_conns=4");
    platform::pg::ReplicaSettings manual;
    manual.checkEvery = std::chrono::hours(1);
    auto route = std::make_shared<platform::pg::ReadRoute>(pool, replicaPool, manual);
    PgShowStore store(pool, route, 60s);
    PgShowStore other(pool, route, 60s);  // reads through the same replica, wrote nothing
    for (auto end = std::chrono::steady_clock::now() + 30s;
         !route->ReplicaInUse() && std::chrono::steady_clock::now() < end;) {
        route->Check();
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(route->ReplicaInUse());

    replica->Exec("postgres", "select pg_wal_replay_pause()");
    const std::vector<sqlc::CreateEpisodesParams> eps{Ep(1, 1), Ep(1, 2)};
    auto created = store.Create(Context::WithTimeout(5s), sqlc::CreateTVShowParams{"Fresh", "tt7100001", "pages"}, eps);
    ASSERT_TRUE(created) << created.error().error.message;

    const auto ctx = Context::WithTimeout(5s);
    auto mine = store.Lookup(ctx, "tt7100001");
    ASSERT_TRUE(mine && *mine);
    auto page = store.ReadPage(ctx, created->show.ID);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->episodes.size(), 2u);
    // The replica, which the other store reads, does not have it yet.
    auto theirs = other.Lookup(ctx, "tt7100001");
    ASSERT_TRUE(theirs);
    EXPECT_FALSE(*theirs);

    replica->Exec("postgres", "select pg_wal_replay_resume()");
    std::optional<sqlc::TvShow> seen;
    for (auto end = std::chrono::steady_clock::now() + 30s; !seen && std::chrono::steady_clock::now() < end;) {
        if (auto r = other.Lookup(ctx, "tt7100001"); r && *r) seen = **r;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(seen);
    const auto before = route->Counts().replica;
    auto again = store.Lookup(ctx, "tt7100001");
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(route->Counts().replica, before + 1);  // replayed: the replica answers again
}

}  // namespace
}  // namespace showdial::show
