// The front page's lists: their statement against a real server (order, figures, years from dates
// and years, infinite dates, shows without a rated episode), and the background reader (reads at
// start, keeps the last good lists when a read fails, stops at once).
#include "internal/show/front_shows.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "internal/show/rows.hpp"
#include "platform/pg/pool.hpp"
#include "tests/support/pg/pg_harness.hpp"

namespace showdial::show {
namespace {

using namespace std::chrono_literals;

class FrontListsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto& pg = sd::testing::PgServer::Get();
        db_ = pg.CreateDatabase();
        pg.ExecFile(db_.name, SD_SOURCE_DIR "/cmd/database/migrations/001_rating_schema.up.sql");
        pg.ExecFile(db_.name, SD_SOURCE_DIR "/cmd/database/migrations/002_episode_sources.up.sql");
        pg.ExecFile(db_.name, SD_SOURCE_DIR "/cmd/database/migrations/004_show_facts.up.sql");
        pool_ = *platform::pg::Pool::New(db_.url);
    }
    static void TearDownTestSuite() { pool_.reset(); }
    void Exec(const std::string& sql) { sd::testing::PgServer::Get().Exec(db_.name, sql); }

    static inline sd::testing::TestDatabase db_;
    static inline std::shared_ptr<platform::pg::Pool> pool_;
};

TEST_F(FrontListsTest, PopularAndRecentWithTheirYearsAndAverages) {
    Exec(R"(
insert into tv_show (id, name, tt_imdb, popularity, created_at, updated_at) values
  (1, 'Old Favourite', 'tt0000001', 50, '2026-01-01', '2026-01-01'),
  (2, 'Fresh', 'tt0000002', 0, '2026-03-01', '2026-03-05'),
  (3, 'Middle', 'tt0000003', 7, '2026-02-01', '2026-02-01'),
  (4, 'No Ratings', 'tt0000004', 7, '2026-01-15', '2026-01-15');
insert into tv_show (id, name, tt_imdb, popularity, created_at, updated_at, start_year, end_year) values
  (5, 'Own Years', 'tt0000005', 1, '2025-01-01', '2025-01-01', 1999, 2003),
  (6, 'Running', 'tt0000006', 1, '2025-01-02', '2025-01-02', 2022, null);
insert into episodes (tv_show_id, season, episode, released, name, plot, avg_rating, vote_count, air_year) values
  (1, 1, 1, '2008-01-20', 'a', '', 8.0, 10, null),
  (1, 1, 2, 'infinity', 'b', '', 9.0, 10, null),
  (1, 2, 1, null, 'c', '', 0, 0, 2013),
  (2, 1, 1, null, 'd', '', 7.5, 10, 2024),
  (3, 1, 1, '2011-05-05', 'e', '', 6.0, 1, null),
  (4, 1, 1, null, 'f', '', 0, 0, null),
  (5, 1, 1, null, 'g', '', 7.0, 5, 2001),
  (6, 1, 1, null, 'h', '', 7.0, 5, 2023);
)");
    auto lists = Rows(*pool_).ReadFrontLists(Context::Background(), 3);
    ASSERT_TRUE(lists) << lists.error().message;
    EXPECT_EQ(lists->stored, 6);
    // Popularity above zero, highest first, ties by id; at most `limit`.
    ASSERT_EQ(lists->popular.size(), 3u);
    EXPECT_EQ(lists->popular[0].ttid, "tt0000001");
    EXPECT_EQ(lists->popular[1].ttid, "tt0000003");
    EXPECT_EQ(lists->popular[2].ttid, "tt0000004");
    const ListedShow& fav = lists->popular[0];
    EXPECT_EQ(fav.name, "Old Favourite");
    EXPECT_EQ(fav.firstYear, 2008);
    EXPECT_EQ(fav.lastYear, 2013);  // the infinite date has no year; the year-only episode counts
    ASSERT_TRUE(fav.avgRating);
    EXPECT_DOUBLE_EQ(*fav.avgRating, 8.5);  // the unrated episode is left out
    EXPECT_EQ(fav.episodes, 3);
    EXPECT_EQ(fav.popularity, 50);
    const ListedShow& unrated = lists->popular[2];
    EXPECT_FALSE(unrated.avgRating);
    EXPECT_FALSE(unrated.firstYear);
    // Latest updated_at first, whatever the popularity.
    ASSERT_EQ(lists->recent.size(), 3u);
    EXPECT_EQ(lists->recent[0].ttid, "tt0000002");
    EXPECT_EQ(lists->recent[1].ttid, "tt0000003");
    EXPECT_EQ(lists->recent[2].ttid, "tt0000004");
    EXPECT_EQ(lists->recent[0].firstYear, 2024);
    EXPECT_EQ(lists->recent[0].lastYear, 2024);
    EXPECT_FALSE(lists->recent[0].running);

    // The show's own years win over its episodes'; a start without an end is a show running.
    auto all = Rows(*pool_).ReadFrontLists(Context::Background(), 10);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->popular.size(), 5u);
    EXPECT_EQ(all->popular[3].ttid, "tt0000005");
    EXPECT_EQ(all->popular[3].firstYear, 1999);
    EXPECT_EQ(all->popular[3].lastYear, 2003);
    EXPECT_FALSE(all->popular[3].running);
    EXPECT_EQ(all->popular[4].firstYear, 2022);
    EXPECT_FALSE(all->popular[4].lastYear);
    EXPECT_TRUE(all->popular[4].running);
}

TEST(FrontShows, ReadsAtStartKeepsTheLastGoodListsAndStops) {
    std::atomic<int> calls{0};
    FrontShows front(
        [&]() -> platform::Result<FrontLists> {
            const int n = ++calls;
            if (n == 2) return platform::Fail(platform::Code::unavailable, "down");
            FrontLists lists;
            lists.stored = n;
            return lists;
        },
        24h);
    EXPECT_EQ(front.Current(), nullptr);
    front.ReadNow();
    ASSERT_NE(front.Current(), nullptr);
    EXPECT_EQ(front.Current()->stored, 1);
    front.ReadNow();  // fails: the first lists stay
    EXPECT_EQ(front.Current()->stored, 1);
    EXPECT_EQ(front.Reads(), 1u);
    front.ReadNow();
    EXPECT_EQ(front.Current()->stored, 3);
}

TEST(FrontShows, TheThreadReadsOnceAtStartAndNotPerCall) {
    std::atomic<int> calls{0};
    {
        FrontShows front(
            [&]() -> platform::Result<FrontLists> {
                ++calls;
                return FrontLists{};
            },
            24h);
        front.Start();
        EXPECT_EQ(front.Reads(), 1u);  // read before Start returns
        for (int i = 0; i < 1000; ++i) ASSERT_NE(front.Current(), nullptr);
        EXPECT_EQ(calls.load(), 1);
    }  // the destructor ends the day-long wait at once
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace showdial::show
