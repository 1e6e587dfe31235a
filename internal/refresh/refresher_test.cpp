// The refresher against a real PostgreSQL with the program's schema and a fake episode finder
// that can answer anything, count its calls and stall until released.
#include "internal/refresh/refresher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "tests/support/pg/pg_harness.hpp"

namespace showdial::refresh {
namespace {

using namespace std::chrono_literals;
using sources::ChainFailure;
using sources::FailureKind;

// Stands in for the remote sources. The test thread sets the answer and the stall while a
// refreshing thread sits in Find, so one mutex guards all the state and two condition variables
// carry the signals: one says that a call has arrived, the other that it may go on.
class FakeFinder : public sources::EpisodeFinder {
public:
    std::expected<sources::Show, ChainFailure> Find(std::string_view) override {
        std::unique_lock lock(mu_);
        // The call is counted and announced before the stall, so WaitEntered can return while Find
        // is still held.
        ++calls_;
        entered_.notify_all();
        released_.wait(lock, [&] { return !stall_; });
        // Read after the stall, so an answer set in the meantime is the one returned.
        return answer_;
    }
    void Answer(std::expected<sources::Show, ChainFailure> a) {
        const std::lock_guard lock(mu_);
        answer_ = std::move(a);
    }
    void Stall() {
        const std::lock_guard lock(mu_);
        stall_ = true;
    }
    void Release() {
        const std::lock_guard lock(mu_);
        stall_ = false;
        released_.notify_all();
    }
    bool WaitEntered(int calls) {
        std::unique_lock lock(mu_);
        // The limit makes a refresher that never calls Find fail the test instead of hanging it.
        return entered_.wait_for(lock, 10s, [&] { return calls_ >= calls; });
    }
    int Calls() {
        const std::lock_guard lock(mu_);
        return calls_;
    }

private:
    std::mutex mu_;
    std::condition_variable entered_, released_;
    bool stall_ = false;
    int calls_ = 0;
    // Until a test sets an answer, Find fails with no attempts listed.
    std::expected<sources::Show, ChainFailure> answer_ = std::unexpected(ChainFailure{});
};

// StepClock is the refresher's clock in tests: it moves only when told.
class StepClock {
public:
    std::chrono::steady_clock::time_point Now() const { return start_ + std::chrono::nanoseconds(offset_.load()); }
    void Step(std::chrono::nanoseconds by) { offset_ += by.count(); }

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    // Atomic because the test steps the clock on its own thread while a worker may read it in
    // Finish.
    std::atomic<std::int64_t> offset_{0};
};

// Gives seasons * episodes entries plus one announced episode in the season after: MakeShow(2, 4)
// has 9.
sources::Show MakeShow(int seasons, int episodes) {
    sources::Show show{"Refreshed Title", {}, "fake"};
    for (int s = 1; s <= seasons; ++s) {
        for (int e = 1; e <= episodes; ++e) {
            sources::Episode ep;
            ep.season = s;
            ep.episode = e;
            // Quotes, a backslash and a non-ASCII letter show whether text reaches the database
            // unchanged.
            ep.title = "S" + std::to_string(s) + " \"E\" " + std::to_string(e) + " \\ é";
            // Season 2, episode 3 is released on 2022-03-03. The episode number is the day, so it
            // must stay within the month.
            ep.released =
                std::chrono::year{2020 + s} / std::chrono::month{3} / std::chrono::day(static_cast<unsigned>(e));
            ep.plot = "Plot, with {braces}";
            // The very last episode has no rating and no votes. The others count up: episode 3
            // gets 7.0 + 1.5 = 8.5 and 1003 votes.
            ep.rating = s == seasons && e == episodes ? 0.0f : 7.0f + 0.5f * static_cast<float>(e);
            ep.votes = s == seasons && e == episodes ? 0 : 1000 + e;
            ep.ttid = "tt90" + std::to_string(s) + std::to_string(e) + "0000";
            show.episodes.push_back(ep);
        }
    }
    // A season announced with a year only.
    sources::Episode announced;
    announced.season = seasons + 1;
    announced.episode = 1;
    announced.title = "Announced";
    // The release date and ttid are left unset, so this episode covers the columns that must come
    // out as null.
    announced.airYear = 2030;
    show.episodes.push_back(announced);
    return show;
}

class RefresherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto& pg = sd::testing::PgServer::Get();
        // One database serves the whole suite and rows are not removed between tests, so each test
        // stores its shows under ttids of its own.
        db_ = new sd::testing::TestDatabase(pg.CreateDatabase());
        const auto dir = std::filesystem::path(SD_SOURCE_DIR) / "cmd/database/migrations";
        pg.ExecFile(db_->name, dir / "001_rating_schema.up.sql");
        pg.ExecFile(db_->name, dir / "002_episode_sources.up.sql");
        pg.ExecFile(db_->name, dir / "004_show_facts.up.sql");
    }
    static void TearDownTestSuite() { delete db_; }

    std::string Scalar(const std::string& sql) { return sd::testing::PgServer::Get().Scalar(db_->name, sql); }
    std::vector<sd::testing::SqlRow> Query(const std::string& sql) {
        return sd::testing::PgServer::Get().Query(db_->name, sql);
    }

    // StoreShow stores a show with one season of three episodes, last updated `age` ago, and
    // returns its record as the page would have read it.
    sqlc::TvShow StoreShow(const std::string& ttid, std::chrono::seconds age) {
        // Popularity and the creation time are fixed values, so a test can tell whether a refresh
        // kept them.
        const std::string id =
            Scalar("insert into tv_show (name, tt_imdb, popularity, created_at, updated_at) values ('Old Title', '" +
                   ttid + "', 7, '2020-01-02 03:04:05', localtimestamp - interval '" + std::to_string(age.count()) +
                   " seconds') returning id");
        for (int e = 1; e <= 3; ++e) {
            sd::testing::PgServer::Get().Exec(
                db_->name, "insert into episodes (tv_show_id, season, episode, name, avg_rating, vote_count) values (" +
                               id + ", 1, " + std::to_string(e) + ", 'Old " + std::to_string(e) + "', 6.5, 10)");
        }
        sqlc::TvShow show;
        show.ID = std::stoi(id);
        show.TtImdb = ttid;
        show.Name = "Old Title";
        show.Popularity = 7;
        show.UpdatedAt.Valid = true;
        // The record gets the same age as the row. Both matter: OnStoredShow judges the record,
        // while RefreshNow asks the database again by the show's ID.
        show.UpdatedAt.Time =
            std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now() - age);
        return show;
    }

    // Snapshot is everything a refresh may change, as text.
    std::vector<sd::testing::SqlRow> Snapshot(const sqlc::TvShow& show) {
        const std::string id = std::to_string(show.ID);
        auto rows = Query(
            "select name, popularity::text, created_at::text, updated_at::text, coalesce(source, '') from "
            "tv_show where id = " +
            id);
        // Episode ids are included, so deleting the rows and inserting equal ones would also show
        // up as a change. Ordering by id keeps two snapshots comparable.
        for (auto& r : Query("select id::text, season::text, episode::text, name, avg_rating::text from episodes "
                             "where tv_show_id = " +
                             id + " order by id")) {
            rows.push_back(r);
        }
        return rows;
    }

    // Each call builds a pool of its own and hands over the current finder_, so a test that wants
    // another finder must set it first. Without a clock the waits run on the real steady clock.
    std::shared_ptr<Refresher> Make(std::chrono::nanoseconds after, std::shared_ptr<StepClock> clock = nullptr) {
        auto pool = platform::pg::Pool::New(db_->url);
        EXPECT_TRUE(pool);
        Config config;
        config.after = after;
        if (clock) config.clock = [clock] { return clock->Now(); };
        return Refresher::New(*pool, finder_, config);
    }

    static inline sd::testing::TestDatabase* db_ = nullptr;
    // GoogleTest builds a new fixture object for each test, so the call count starts at zero every
    // time.
    std::shared_ptr<FakeFinder> finder_ = std::make_shared<FakeFinder>();
};

TEST_F(RefresherTest, AStaleShowGetsItsNewSeasonAndKeepsPopularityAndCreation) {
    const sqlc::TvShow show = StoreShow("tt5000001", 48h);
    // Taken before the refresh: afterwards no episode may have an id up to this one, which shows
    // that the old rows were replaced rather than updated.
    const std::string oldMaxId = Scalar("select max(id) from episodes where tv_show_id = " + std::to_string(show.ID));
    const std::string oldUpdated = Scalar("select updated_at::text from tv_show where id = " + std::to_string(show.ID));
    finder_->Answer(MakeShow(2, 4));
    auto refresher = Make(1h);
    refresher->OnStoredShow(show);
    // OnStoredShow queues the show before it returns, so this wait can't end before the refresh
    // has run.
    refresher->WaitIdle();
    EXPECT_EQ(finder_->Calls(), 1);

    const std::string id = std::to_string(show.ID);
    // Two seasons of four episodes and the announced one: 2 * 4 + 1 = 9.
    EXPECT_EQ(Scalar("select count(*) from episodes where tv_show_id = " + id), "9");
    EXPECT_EQ(Scalar("select count(*) from episodes where tv_show_id = " + id + " and id <= " + oldMaxId), "0");
    const auto row = Query("select name, popularity, created_at::text, updated_at > '" + oldUpdated +
                           "'::timestamp, source from tv_show where id = " + id);
    ASSERT_EQ(row.size(), 1u);
    // Title and source come from the finder, while popularity and creation time are those
    // StoreShow wrote; "t" says that updated_at moved forward.
    EXPECT_EQ(row[0], (sd::testing::SqlRow{"Refreshed Title", "7", "2020-01-02 03:04:05", "t", "fake"}));
    const auto ep = Query(
        "select name, released::text, plot, avg_rating::text, vote_count, air_year, tt_imdb from "
        "episodes where tv_show_id = " +
        id + " and season = 2 and episode = 3");
    ASSERT_EQ(ep.size(), 1u);
    EXPECT_EQ(ep[0], (sd::testing::SqlRow{"S2 \"E\" 3 \\ é", "2022-03-03", "Plot, with {braces}", "8.5", "1003", "2022",
                                          "tt90230000"}));
    const auto announced = Query(
        "select released, air_year, tt_imdb, avg_rating::text from episodes where "
        "tv_show_id = " +
        id + " and season = 3");
    ASSERT_EQ(announced.size(), 1u);
    // With no release date the year comes from airYear, and the missing rating is stored as 0.
    EXPECT_EQ(announced[0], (sd::testing::SqlRow{std::nullopt, "2030", std::nullopt, "0"}));

    // Now fresh: served again, it is not refreshed again.
    sqlc::TvShow fresh = show;
    // The old record would still look stale in memory, so the copy gets the time a page would read
    // after the refresh.
    fresh.UpdatedAt.Time = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    refresher->OnStoredShow(fresh);
    refresher->WaitIdle();
    EXPECT_EQ(finder_->Calls(), 1);
}

TEST_F(RefresherTest, AFreshShowIsLeftAloneAndZeroTurnsRefreshingOff) {
    finder_->Answer(MakeShow(1, 1));
    const sqlc::TvShow fresh = StoreShow("tt5000002", 10s);
    auto refresher = Make(1h);
    refresher->OnStoredShow(fresh);
    refresher->WaitIdle();
    const sqlc::TvShow old = StoreShow("tt5000003", 1000h);
    auto off = Make(0s);
    off->OnStoredShow(old);
    // With refreshing off there are no workers, but nothing was queued either, so this returns at
    // once.
    off->WaitIdle();
    EXPECT_EQ(finder_->Calls(), 0);
}

TEST_F(RefresherTest, ARefreshThatFindsNothingChangesNothingAndWaitsBeforeTheNextTry) {
    struct Case {
        std::string name;
        std::expected<sources::Show, ChainFailure> answer;
    };
    const Case cases[] = {
        {"blocked", std::unexpected(ChainFailure{{{"pages", {FailureKind::Blocked, "status 403"}},
                                                  {"graphql", {FailureKind::Unavailable, "status 503"}}}})},
        {"empty", sources::Show{"Empty", {}, "pages"}},
        {"not found", std::unexpected(ChainFailure{{{"pages", {FailureKind::NotFound, "status 404"}}}})},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A finder for each case starts the call count at zero; it has to be in place before Make
        // passes it on.
        finder_ = std::make_shared<FakeFinder>();
        finder_->Answer(c.answer);
        const sqlc::TvShow show = StoreShow("tt500010" + std::to_string(n++), 48h);
        const auto before = Snapshot(show);
        // Only the back-off follows this clock. The show's age is measured with the system clock,
        // so stepping doesn't change whether it is stale.
        auto clock = std::make_shared<StepClock>();
        auto refresher = Make(7h, clock);
        refresher->OnStoredShow(show);
        refresher->WaitIdle();
        EXPECT_EQ(finder_->Calls(), 1) << c.name;
        EXPECT_EQ(Snapshot(show), before) << c.name;
        // The first wait is a seventh of REFRESH_AFTER: an hour here.
        clock->Step(59min);
        refresher->OnStoredShow(show);
        refresher->WaitIdle();
        EXPECT_EQ(finder_->Calls(), 1) << c.name << ": tried again before the wait";
        // Now exactly one hour has passed. A wait holds only while its end lies ahead of the
        // clock, so the show is let through at that moment.
        clock->Step(1min);
        refresher->OnStoredShow(show);
        refresher->WaitIdle();
        EXPECT_EQ(finder_->Calls(), 2) << c.name << ": not tried again after the wait";
        // The second failure in a row doubles the wait.
        clock->Step(119min);
        refresher->OnStoredShow(show);
        refresher->WaitIdle();
        EXPECT_EQ(finder_->Calls(), 2) << c.name << ": the wait did not double";
        clock->Step(1min);
        refresher->OnStoredShow(show);
        refresher->WaitIdle();
        EXPECT_EQ(finder_->Calls(), 3) << c.name;
        EXPECT_EQ(Snapshot(show), before) << c.name;
    }
}

TEST_F(RefresherTest, ASuccessEndsTheBackOff) {
    finder_->Answer(std::unexpected(ChainFailure{{{"pages", {FailureKind::Unavailable, "status 503"}}}}));
    const sqlc::TvShow show = StoreShow("tt5000150", 48h);
    auto clock = std::make_shared<StepClock>();
    // A seventh of one second is far below the floor, so each wait is one minute and doubling
    // can't lengthen it.
    auto refresher = Make(1s, clock);
    for (int i = 0; i < 3; ++i) {  // waits of 1, 1 and 1 minute: REFRESH_AFTER is below the floor
        refresher->OnStoredShow(show);
        refresher->WaitIdle();
        clock->Step(1min);
    }
    EXPECT_EQ(finder_->Calls(), 3);
    finder_->Answer(MakeShow(1, 2));
    // The last step of the loop has already ended the third wait, so this request goes through.
    refresher->OnStoredShow(show);
    refresher->WaitIdle();
    EXPECT_EQ(finder_->Calls(), 4);
    EXPECT_EQ(Scalar("select count(*) from episodes where tv_show_id = " + std::to_string(show.ID)), "3");
}

// Against a remote that always fails, a show served every second of an hour is tried at most
// once a minute, whatever REFRESH_AFTER is; the figure printed is the busiest minute's.
TEST_F(RefresherTest, AFailingRemoteSeesAtMostOneAttemptPerShowPerMinute) {
    // The values run from far below the one-minute floor, through the floor itself, to the
    // default.
    const std::chrono::nanoseconds afters[] = {1ms, 1s, 30s, 1min, 10min, 168h};
    int n = 0;
    for (const auto after : afters) {
        finder_ = std::make_shared<FakeFinder>();
        finder_->Answer(std::unexpected(ChainFailure{{{"pages", {FailureKind::Unavailable, "status 503"}}}}));
        // 400 hours is older than the largest value tried, so the show is stale in every round.
        const sqlc::TvShow show = StoreShow("tt500020" + std::to_string(n++), 400h);
        auto clock = std::make_shared<StepClock>();
        auto refresher = Make(after, clock);
        std::vector<int> perMinute(60, 0);
        // The hour passes on the stepped clock only; no real time is waited for.
        for (int second = 0; second < 3600; ++second) {
            const int before = finder_->Calls();
            refresher->OnStoredShow(show);
            refresher->WaitIdle();
            // WaitIdle has returned, so an attempt started in this second has ended and is counted
            // in its own minute.
            perMinute[second / 60] += finder_->Calls() - before;
            clock->Step(1s);
        }
        const int busiest = *std::max_element(perMinute.begin(), perMinute.end());
        std::printf("REFRESH_AFTER=%lldms: %d attempts in an hour, busiest minute %d (goal <= 2)\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(after).count()),
                    finder_->Calls(), busiest);
        // With 1ms the attempts fall on seconds 0, 60, 120 and so on, one in each minute. With
        // 10min they start at 0, 86, 258 and 601 and then come every 600 seconds.
        EXPECT_LE(busiest, 1) << "REFRESH_AFTER " << after.count() << "ns";
        // At 168h the first wait is 24 hours, so the hour sees a single attempt; this check shows
        // that the loop reached the finder at all.
        EXPECT_GE(finder_->Calls(), 1);
    }
}

TEST(RetryAfter, HasAFloorAndDoublesUpToRefreshAfter) {
    struct Case {
        std::chrono::nanoseconds after;
        int failures;
        std::chrono::nanoseconds wait;
    };
    // For 7min the waits are 1, 2 and 4 minutes, then 8 cut to 7. For 70min they are 10, 20 and
    // 40, then 80 cut to 70. The large counts check that the wait stays at its limit.
    const Case cases[] = {
        {1s, 1, 1min},         {1s, 5, 1min},       {7min, 1, 1min},     {7min, 3, 4min},   {7min, 4, 7min},
        {7min, 40, 7min},      {168h, 1, 24h},      {168h, 2, 48h},      {168h, 3, 96h},    {168h, 4, 168h},
        {168h, 1000, 168h},    {70min, 1, 10min},   {70min, 3, 40min},   {70min, 4, 70min},
    };
    for (const Case& c : cases) {
        Config config;
        config.after = c.after;
        EXPECT_EQ(config.RetryAfter(c.failures), c.wait) << c.after.count() << "ns after " << c.failures;
    }
}

TEST_F(RefresherTest, TenConcurrentRequestsForAStaleShowStartOneRefresh) {
    const sqlc::TvShow show = StoreShow("tt5000201", 48h);
    finder_->Answer(MakeShow(1, 2));
    // The stalled call keeps the show in pending_ for as long as the requests arrive, so the
    // result doesn't depend on how fast a refresh ends.
    finder_->Stall();
    auto refresher = Make(1h);
    std::vector<std::thread> requests;
    for (int i = 0; i < 10; ++i) requests.emplace_back([&] { refresher->OnStoredShow(show); });
    for (auto& t : requests) t.join();
    ASSERT_TRUE(finder_->WaitEntered(1));
    // While it runs, more requests for the show start nothing either.
    for (int i = 0; i < 10; ++i) refresher->OnStoredShow(show);
    // Must come before WaitIdle, which would otherwise wait for a refresh that can't end.
    finder_->Release();
    refresher->WaitIdle();
    EXPECT_EQ(finder_->Calls(), 1);
    EXPECT_EQ(Scalar("select count(*) from episodes where tv_show_id = " + std::to_string(show.ID)), "3");
}

TEST_F(RefresherTest, AcrossProcessesTheAdvisoryLockLetsOneRefresh) {
    const sqlc::TvShow show = StoreShow("tt5000301", 48h);
    finder_->Answer(MakeShow(1, 5));
    finder_->Stall();
    auto first = Make(1h);
    auto second = Make(1h);  // another pool: as another process would hold
    // PostgreSQL ties an advisory lock to a session, and the same session could take it again, so
    // the two refreshers need separate connections.
    std::unique_ptr<platform::pg::Conn> conn1, conn2;
    // Starts as a value the test doesn't expect, so the check below passes only if the thread
    // stored its result.
    Outcome firstOutcome = Outcome::Failed;
    std::thread running([&] { firstOutcome = first->RefreshNow(show, conn1); });
    // Find is reached only after the lock is taken, so from here on the second refresher is
    // certain to meet a held lock.
    ASSERT_TRUE(finder_->WaitEntered(1));
    // Called directly, RefreshNow skips the queue and Finish, so this Busy sets no wait that would
    // hold up the later call.
    EXPECT_EQ(second->RefreshNow(show, conn2), Outcome::Busy);
    finder_->Release();
    // The join makes firstOutcome readable here, and the lock was let go before RefreshNow
    // returned.
    running.join();
    EXPECT_EQ(firstOutcome, Outcome::Refreshed);
    // The lock is free again, and the show is fresh in the database now.
    EXPECT_EQ(second->RefreshNow(show, conn2), Outcome::Fresh);
    EXPECT_EQ(finder_->Calls(), 1);
}

TEST(ParseRefreshAfter, ReadsDurationsDefaultAndOff) {
    EXPECT_EQ(ParseRefreshAfter(""), std::chrono::nanoseconds(168h));
    EXPECT_EQ(ParseRefreshAfter("0"), std::chrono::nanoseconds(0));
    // A value below the one-minute retry floor is accepted as it is; the floor applies to the
    // waits in RetryAfter, not to this setting.
    EXPECT_EQ(ParseRefreshAfter("1s"), std::chrono::nanoseconds(1s));
    EXPECT_EQ(ParseRefreshAfter("1h30m"), std::chrono::nanoseconds(90min));
    EXPECT_FALSE(ParseRefreshAfter("-1h"));
    EXPECT_FALSE(ParseRefreshAfter("soon"));
}

}  // namespace
}  // namespace showdial::refresh
