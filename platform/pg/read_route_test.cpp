// The read route against a real primary and a real streaming replica: reads reach the replica
// while it keeps up, the primary when the replica is stopped, lags or is no replica at all, and
// the replica again once it is back; WAL positions read and compared.
#include "platform/pg/read_route.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "tests/support/pg/pg_harness.hpp"

namespace platform::pg {
namespace {

using namespace std::chrono_literals;

TEST(ParseLsn, ReadsPostgresWalPositions) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> want;
    };
    const Case cases[] = {
        {"0/0", 0},
        {"0/16B3748", 0x16B3748},
        {"16/B374D848", (0x16ull << 32) | 0xB374D848},
        {"FFFFFFFF/FFFFFFFF", 0xFFFFFFFFFFFFFFFFull},
        {"", std::nullopt},
        {"0/", std::nullopt},
        {"/5", std::nullopt},
        {"12", std::nullopt},
        {"1/G", std::nullopt},
        {"1/2/3", std::nullopt},
        {"100000000/0", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseLsn(c.text), c.want) << c.text;
}

class ReadRouteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        primary_ = sd::testing::PgServer::StartOwn();
        primary_->Exec("postgres", "create table marks (n int)");
        replica_ = primary_->StartReplica();
    }
    static void TearDownTestSuite() {
        replica_.reset();
        primary_.reset();
    }
    static std::shared_ptr<Pool> Open(const sd::testing::PgServer& server) {
        auto pool = Pool::New(server.URL("postgres") + "&pool_max_conns=4");
        EXPECT_TRUE(pool) << pool.error().message;
        return *pool;
    }
    // InRecovery asks through the route which server answered.
    static bool InRecovery(DBTX& db) {
        bool recovering = false;
        auto st = db.QueryRow(Context::WithTimeout(5s), "select pg_is_in_recovery()").Scan(&recovering);
        EXPECT_TRUE(st) << st.error().message;
        return recovering;
    }
    // Settled polls the route's check until it agrees (a replica needs a moment after its start).
    static bool Settled(ReadRoute& route, bool usable) {
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
            route.Check();
            if (route.ReplicaInUse() == usable) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    static ReplicaSettings Manual() {
        ReplicaSettings s;
        s.checkEvery = 1h;  // the test calls Check itself
        return s;
    }

    static inline std::unique_ptr<sd::testing::PgServer> primary_;
    static inline std::unique_ptr<sd::testing::PgServer> replica_;
};

TEST_F(ReadRouteTest, ReadsGoToTheReplicaAndBackToThePrimaryWhenItStops) {
    ReadRoute route(Open(*primary_), Open(*replica_), Manual());
    ASSERT_TRUE(Settled(route, true));
    EXPECT_TRUE(InRecovery(route));
    EXPECT_EQ(route.Counts().replica, 1);

    replica_->StopServer();
    // Before any check sees it gone, the broken read runs again on the primary.
    EXPECT_FALSE(InRecovery(route));
    EXPECT_FALSE(route.ReplicaInUse());
    EXPECT_FALSE(InRecovery(route));
    EXPECT_EQ(route.Counts().primary, 2);

    replica_->StartServer();
    ASSERT_TRUE(Settled(route, true));
    EXPECT_TRUE(InRecovery(route));
}

TEST_F(ReadRouteTest, AWriteIsSeenReplayedOnlyOnceTheReplicaHasIt) {
    ReadRoute route(Open(*primary_), Open(*replica_), Manual());
    ASSERT_TRUE(Settled(route, true));
    replica_->Exec("postgres", "select pg_wal_replay_pause()");
    primary_->Exec("postgres", "insert into marks values (1)");
    auto lsn = route.PrimaryLsn(Context::WithTimeout(5s));
    ASSERT_TRUE(lsn) << lsn.error().message;
    EXPECT_FALSE(route.ReplayedAtLeast(*lsn));
    replica_->Exec("postgres", "select pg_wal_replay_resume()");
    bool replayed = false;
    for (auto end = std::chrono::steady_clock::now() + 30s; !replayed && std::chrono::steady_clock::now() < end;) {
        replayed = route.ReplayedAtLeast(*lsn);
        if (!replayed) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(replayed);
    EXPECT_EQ(replica_->Scalar("postgres", "select count(*) from marks where n = 1"), "1");
}

// A write that may have changed anything holds every read on the primary until the replica has it.
TEST_F(ReadRouteTest, AHoldSendsEveryReadToThePrimaryUntilTheReplicaHasReplayedIt) {
    ReadRoute route(Open(*primary_), Open(*replica_), Manual());
    ASSERT_TRUE(Settled(route, true));
    replica_->Exec("postgres", "select pg_wal_replay_pause()");
    primary_->Exec("postgres", "insert into marks values (4)");
    auto lsn = route.PrimaryLsn(Context::WithTimeout(5s));
    ASSERT_TRUE(lsn) << lsn.error().message;
    route.HoldUntilReplayed(*lsn);
    EXPECT_TRUE(route.Held());
    route.Check();  // the replica is in use, and still held
    EXPECT_TRUE(route.ReplicaInUse());
    const ReadCounts before = route.Counts();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(InRecovery(route)) << i;
    EXPECT_EQ(route.Counts().primary, before.primary + 3);
    EXPECT_EQ(route.Counts().replica, before.replica);

    replica_->Exec("postgres", "select pg_wal_replay_resume()");
    for (auto end = std::chrono::steady_clock::now() + 30s; route.Held() && std::chrono::steady_clock::now() < end;) {
        route.Check();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(route.Held());
    EXPECT_TRUE(InRecovery(route));
    EXPECT_EQ(replica_->Scalar("postgres", "select count(*) from marks where n = 4"), "1");
}

// A hold whose position is never replayed (the primary's position could not be read) ends after
// the longest lag the replica may have; a route without a replica takes no hold.
TEST_F(ReadRouteTest, AHoldEndsAfterTheLongestLagAllowed) {
    ReplicaSettings s = Manual();
    s.maxLag = 1s;
    ReadRoute route(Open(*primary_), Open(*replica_), s);
    ASSERT_TRUE(Settled(route, true));
    route.HoldUntilReplayed(std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(route.Held());
    EXPECT_FALSE(InRecovery(route));
    std::this_thread::sleep_for(1100ms);
    EXPECT_FALSE(route.Held());
    EXPECT_TRUE(InRecovery(route));

    ReadRoute alone(Open(*primary_), nullptr, Manual());
    alone.HoldUntilReplayed(1);
    EXPECT_FALSE(alone.Held());
}

TEST_F(ReadRouteTest, AReplicaThatLagsIsSkippedUntilItCatchesUp) {
    ReplicaSettings s = Manual();
    s.maxLag = 200ms;
    ReadRoute route(Open(*primary_), Open(*replica_), s);
    ASSERT_TRUE(Settled(route, true));
    replica_->Exec("postgres", "select pg_wal_replay_pause()");
    primary_->Exec("postgres", "insert into marks values (2)");
    // The replica has received a transaction it has not replayed: its last replayed one ages.
    std::this_thread::sleep_for(300ms);
    primary_->Exec("postgres", "insert into marks values (3)");
    EXPECT_TRUE(Settled(route, false));
    EXPECT_FALSE(InRecovery(route));
    replica_->Exec("postgres", "select pg_wal_replay_resume()");
    EXPECT_TRUE(Settled(route, true));
}

TEST_F(ReadRouteTest, AServerThatIsNoReplicaIsNeverReadAsOne) {
    ReadRoute route(Open(*primary_), Open(*primary_), Manual());
    const ReplicaState state = CheckReplica(route.Primary(), Context::WithTimeout(5s), 5s);
    EXPECT_FALSE(state.usable);
    EXPECT_EQ(state.reason, "not in recovery (not a replica)");
    route.Check();
    EXPECT_FALSE(route.ReplicaInUse());
    (void)InRecovery(route);
    EXPECT_EQ(route.Counts().primary, 1);
    EXPECT_EQ(route.Counts().replica, 0);
}

TEST_F(ReadRouteTest, WithoutAReplicaEveryReadGoesToThePrimary) {
    ReadRoute route(Open(*primary_), nullptr, Manual());
    route.Check();
    EXPECT_FALSE(route.HasReplica());
    EXPECT_FALSE(route.ReplicaInUse());
    EXPECT_FALSE(InRecovery(route));
    EXPECT_FALSE(route.ReplayedAtLeast(0));
}

}  // namespace
}  // namespace platform::pg
