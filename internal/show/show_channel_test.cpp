// Against a real server: the popularity batch claimed once per number, and the show channel: a
// write's notice heard by another connection drops what is kept; the listening connection ended
// by the server drops everything and listens again.
#include <gtest/gtest.h>

#include <thread>

#include "internal/show/page_fakes.hpp"
#include "internal/show/pg_show_store.hpp"
#include "internal/show/popularity_behind.hpp"
#include "internal/show/show_channel.hpp"
#include "internal/show/show_page.hpp"
#include "tests/support/pg/pg_harness.hpp"

namespace showdial::show {
namespace {

using namespace std::chrono_literals;

// Runs just the four up migrations listed, in the order given, on a newly created database. A test
// that needs a table from another migration has to have that migration added to this list.
sd::testing::TestDatabase SchemaDatabase() {
    auto& pg = sd::testing::PgServer::Get();
    auto db = pg.CreateDatabase();
    for (const char* file : {"001_rating_schema", "002_episode_sources", "004_show_facts", "006_popularity_flushes"}) {
        pg.ExecFile(db.name, std::string(SD_SOURCE_DIR "/cmd/database/migrations/") + file + ".up.sql");
    }
    return db;
}

// Until `done` holds or five seconds pass.
template <class F>
bool Eventually(F done) {
    // The deadline is fixed once, on the steady clock, so a change of the wall clock does not
    // shorten or stretch the wait. It is looked at only after `done` has returned false, so `done`
    // runs at least once and a slow call can carry the wait past five seconds.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One database, pool and store serve the whole suite, so rows written by one test are still there
// for the next. Each test therefore works on a title id of its own, and one that counts rows of a
// shared table has to clear it first.
class ShowChannelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        db_ = SchemaDatabase();
        // The pool limit is appended with '&', which relies on the database url already carrying a
        // query string.
        pool_ = *platform::pg::Pool::New(db_.url + "&pool_max_conns=4");
        store_ = std::make_shared<PgShowStore>(pool_);
    }
    static void TearDownTestSuite() {
        // The store was built over the pool, so it is let go before the pool is.
        store_.reset();
        pool_.reset();
    }
    std::string Sql(const std::string& sql) { return sd::testing::PgServer::Get().Scalar(db_.name, sql); }
    void Exec(const std::string& sql) { sd::testing::PgServer::Get().Exec(db_.name, sql); }
    // Goes through the store's own Create rather than plain SQL, because StoredAndHeard relies on
    // the notice that this write sends. The single episode is rated 8.0.
    sqlc::TvShow Stored(const std::string& ttid, const std::string& name) {
        auto r = store_->Create(ctx_, {name, ttid, "pages"},
                                std::vector{sqlc::CreateEpisodesParams{0, 1, 1, {}, "Pilot", "", 8.0f, 10, {}, {}}});
        EXPECT_TRUE(r);
        return r->show;
    }
    // Stored, and its own notice heard, so that what is read next stays held.
    void StoredAndHeard(ShowChannel& channel, const std::string& ttid, const std::string& name) {
        // The count is read before the write: read after it, the notice might already be included
        // and the wait would run out. The wait accepts one more notice of whatever show, so no
        // other writes should be under way.
        const auto before = channel.Notices();
        Stored(ttid, name);
        ASSERT_TRUE(Eventually([&] { return channel.Notices() > before; }));
    }
    // The listening backend's process id, empty while there is none.
    std::string ListenerPid() {
        // The aggregate gives one row even when no backend matches, and coalesce turns its null
        // into an empty string. An idle backend still shows its last statement in `query`, so a
        // connection waiting for notices is found by its LISTEN.
        return Sql("select coalesce(max(pid)::text, '') from pg_stat_activity where datname = current_database() "
                   "and query like 'LISTEN %'");
    }

    static inline sd::testing::TestDatabase db_;
    static inline std::shared_ptr<platform::pg::Pool> pool_;
    static inline std::shared_ptr<PgShowStore> store_;
    const Context ctx_ = Context::Background();
};

TEST_F(ShowChannelTest, APopularityBatchCountsOnceForItsNumber) {
    Stored("tt3000001", "Counted");
    // A batch here holds one show, so `n` is both that show's count and the batch's last field.
    auto batch = [](std::string instance, std::uint64_t seq, std::int32_t n) {
        return PopularityBatch{std::move(instance), seq, {"tt3000001"}, {n}, n};
    };
    struct Step {
        PopularityBatch batch;
        int after;
    };
    // Traced from zero: a/1 adds 5, its repeat adds nothing, a/2 adds 3 for 8, and b/1 adds 4 for
    // 12. The last step repeats a/2 after b has written, showing that b's claim did not displace
    // a's.
    const std::vector<Step> steps = {
        {batch("a", 1, 5), 5},
        {batch("a", 1, 5), 5},  // sent again after a lost answer: already in
        {batch("a", 2, 3), 8},
        {batch("b", 1, 4), 12},  // another instance's numbers are its own
        {batch("a", 2, 3), 12},
    };
    for (const Step& s : steps) {
        // A repeated batch must report success as well, since to its sender the counts are in and
        // there is nothing left to send.
        ASSERT_TRUE(store_->FlushPopularity(ctx_, s.batch));
        EXPECT_EQ(Sql("select popularity from tv_show where tt_imdb = 'tt3000001'"), std::to_string(s.after));
    }
}

// The claims table keeps only instances that wrote within the age: the flushes drop the others'
// rows, and this instance's own row and a recent one stay.
TEST_F(ShowChannelTest, TheFlushesDropTheClaimsOfInstancesLongGone) {
    Stored("tt3000009", "Pruned");
    // The popularity test leaves claims for 'a' and 'b' in this shared table, and they would spoil
    // the count of other instances below.
    Exec("delete from popularity_flushes");
    // The two ages lie on either side of the default limit: the row of 8 days must go and the one
    // of 6 days must stay.
    Exec("insert into popularity_flushes (instance, seq, flushed_at) values "
         "('gone', 4, now() - interval '8 days'), ('away', 9, now() - interval '6 days')");
    // With an interval of an hour the explicit Flush below is the one that writes, so its result
    // can be checked right after it.
    PopularityWriteBehind behind(*store_, 1h, 5s);
    behind.Add("tt3000009");
    ASSERT_TRUE(behind.Flush());
    EXPECT_EQ(Sql("select count(*) from popularity_flushes where instance = 'gone'"), "0");
    EXPECT_EQ(Sql("select count(*) from popularity_flushes where instance = 'away'"), "1");
    // The writer's own instance name is not known here, so its row is counted as the one that is
    // neither 'gone' nor 'away'.
    EXPECT_EQ(Sql("select count(*) from popularity_flushes where instance not in ('gone', 'away')"), "1");
    EXPECT_EQ(Sql("select popularity from tv_show where tt_imdb = 'tt3000009'"), "1");
}

TEST_F(ShowChannelTest, AChangeNotifiedElsewhereIsServedWithinASecond) {
    testing::FakeFinder finder;
    ShowPages pages(*store_, finder, PageSettings{});
    ShowChannel channel(pages, pool_->Config().conn);
    // PostgreSQL delivers a notice only to sessions already listening when it is sent, so nothing
    // is written before this holds.
    ASSERT_TRUE(Eventually([&] { return channel.Listening(); }));
    StoredAndHeard(channel, "tt3000002", "Before");
    ASSERT_EQ(pages.Get("tt3000002")->show.Name, "Before");
    // With the record held and trusted, Get answers without a lookup, so a new name seen below can
    // only follow from a notice having dropped it.
    ASSERT_TRUE(pages.memory().Find("tt3000002"));

    struct Case {
        const char* name;
        std::string sql;
        std::string expect;
    };
    // Each update shares a transaction with its pg_notify. The notice goes out at commit, so a
    // listener that rereads on hearing it finds the new row. The first names one title id, the
    // second sends '*' for all shows.
    for (const Case& c : {
             Case{"a plain update with its notice", "begin; update tv_show set name = 'After' where tt_imdb = "
                                                    "'tt3000002'; select pg_notify('showdial_show', 'tt3000002'); commit;",
                  "After"},
             Case{"an update of all shows", "begin; update tv_show set name = 'All'; select pg_notify('showdial_show', "
                                            "'*'); commit;",
                  "All"},
         }) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pages.Get("tt3000002"));  // held again
        // Taken before the write, so the one second covers the commit, the notice and the reread.
        // Eventually alone would allow five.
        const auto sent = std::chrono::steady_clock::now();
        Exec(c.sql);
        EXPECT_TRUE(Eventually([&] { return pages.Get("tt3000002")->show.Name == c.expect; }));
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
    }

    // A refresh's replace notifies by itself.
    const auto id = pages.Get("tt3000002")->show.ID;
    sources::Show fresh;
    fresh.title = "Refreshed";
    fresh.source = "graphql";
    fresh.episodes.push_back(sources::Episode{});
    fresh.episodes.back().season = 1;
    fresh.episodes.back().episode = 1;
    ASSERT_TRUE(Replace(*pool_, ctx_, id, fresh));
    EXPECT_TRUE(Eventually([&] { return pages.Get("tt3000002")->show.Name == "Refreshed"; }));
}

TEST_F(ShowChannelTest, TheListeningConnectionEndedDropsEverythingAndListensAgain) {
    testing::FakeFinder finder;
    ShowPages pages(*store_, finder, PageSettings{});
    ShowChannel channel(pages, pool_->Config().conn);
    // Listening is the channel's own view and the pid is the server's; both are needed, as the pid
    // is used below to end that backend.
    ASSERT_TRUE(Eventually([&] { return channel.Listening() && !ListenerPid().empty(); }));
    StoredAndHeard(channel, "tt3000003", "Held");
    ASSERT_TRUE(pages.Get("tt3000003"));
    ASSERT_TRUE(pages.memory().Find("tt3000003"));
    const std::string first = ListenerPid();
    // Read before the backend is ended, so that the drop it causes is certain to raise the count.
    const auto drops = channel.Drops();

    Exec("select pg_terminate_backend(" + first + ")");
    // A change nobody hears while the listener is gone: no notice at all.
    Exec("update tv_show set name = 'Unheard' where tt_imdb = 'tt3000003'");
    // Listening alone could still be true from the old connection just after the backend is ended.
    // The higher drop count shows that the loss was noticed first.
    ASSERT_TRUE(Eventually([&] { return channel.Drops() > drops && channel.Listening(); }));
    EXPECT_NE(ListenerPid(), first);
    EXPECT_FALSE(pages.memory().Find("tt3000003")) << "everything kept is dropped on listening again";
    EXPECT_EQ(pages.Get("tt3000003")->show.Name, "Unheard");
    EXPECT_TRUE(pages.memory().Trusted());
}

}  // namespace
}  // namespace showdial::show
