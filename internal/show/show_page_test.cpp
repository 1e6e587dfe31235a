// The show page's logic over a fake store and a fake finder: every branch from the lookup to the
// page data, the single flight of first sights, their limit, the cache and the joined counts.
#include "internal/show/show_page.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "internal/show/page_fakes.hpp"

namespace showdial::show {
namespace {

// The page logic that answers each request after its increment's commit (POPULARITY_FLUSH=0),
// which these tests read back at once.
PageSettings CommittedFirst() {
    // The other settings keep their defaults, so the page cache (64 MiB) stays on unless a test
    // sets `cacheBytes` itself.
    PageSettings settings;
    settings.popularityFlush = std::chrono::milliseconds(0);
    return settings;
}


using sources::FailureKind;
using testing::FakeFinder;
using testing::FakeStore;
using testing::Gate;

// Two episodes that differ in every way the tests look at: episode 2 comes before episode 1, one
// has a full release date, an id and a rating, the other just an air year. Sorting them, or
// counting the unrated one in the figures, would make the storing test below fail.
sources::Show FoundShow() {
    sources::Show s;
    s.title = "Found";
    s.source = "pages";
    sources::Episode a;
    a.season = 1;
    a.episode = 2;
    a.title = "Second";
    a.released = std::chrono::year{2008} / 1 / 27;
    a.rating = 8.0f;
    a.votes = 20;
    a.ttid = "tt0000012";
    sources::Episode b;
    b.season = 1;
    b.episode = 1;
    b.title = "First";
    // `released` stays unset: a known year must come through storage without turning into an
    // invented date.
    b.airYear = 2008;
    b.rating = 0;  // not rated yet
    s.episodes = {a, b};
    return s;
}

// Each row gets a store and finder of its own, asks once for "tt1" and is then checked three ways:
// how often the finder was asked, what the store holds afterwards, and the answer itself. A
// failure that crawled or counted when it should not is caught even if its error code is right.
TEST(ShowPageLogic, Branches) {
    enum class Pre { None, Stored };
    struct Case {
        std::string name;
        Pre pre;
        std::function<void(FakeStore&, FakeFinder&)> setup;
        std::optional<PageFailure> failure;  // else a page
        bool stored;                         // the page is a stored one (counted)
        // 0 proves that the request ended before the first sight; a stored show and a failed
        // lookup both expect it.
        int finderCalls;
        std::string popularity;  // of the show in the store afterwards; "-" when none is stored
    };
    const Case cases[] = {
        {"stored", Pre::Stored, [](FakeStore&, FakeFinder&) {}, {}, true, 0, "1"},
        {"first sight stored", Pre::None, [](FakeStore&, FakeFinder& f) { f.answer = FoundShow(); }, {}, false, 1, "0"},
        {"first sight found by another process",
         Pre::None,
         [](FakeStore& s, FakeFinder& f) {
             f.answer = FoundShow();
             // The crawl runs, but the insert meets a row that is already there. The request then
             // counts as one for a stored show: `stored` is true and the popularity goes from 0 to
             // 1, where a first sight that inserted its own row leaves 0.
             s.createFindsExisting = true;
         },
         {},
         true,
         1,
         "1"},
        {"finder found no episode", Pre::None,
         [](FakeStore&, FakeFinder& f) {
             // The finder succeeds here, with a title but no episode. That is answered like an
             // unknown id, and nothing is stored, so a later request can ask the sources again.
             f.answer = sources::Show{"Empty", {}, "pages"};
         },
         PageFailure::ShowNotFound, false, 1, "-"},
        {"finder says not found", Pre::None,
         [](FakeStore&, FakeFinder& f) { f.answer = std::unexpected(testing::Failed(FailureKind::NotFound)); },
         PageFailure::ShowNotFound, false, 1, "-"},
        {"finder failed", Pre::None,
         [](FakeStore&, FakeFinder& f) { f.answer = std::unexpected(testing::Failed(FailureKind::Unavailable)); },
         PageFailure::RemoteFailed, false, 1, "-"},
        {"finder blocked", Pre::None,
         [](FakeStore&, FakeFinder& f) { f.answer = std::unexpected(testing::Failed(FailureKind::Blocked)); },
         PageFailure::RemoteFailed, false, 1, "-"},
        {"failed create", Pre::None,
         [](FakeStore& s, FakeFinder& f) {
             f.answer = FoundShow();
             s.createFails = CreateStep::CreateTvShow;
         },
         PageFailure::Internal, false, 1, "-"},
        {"failed episodes", Pre::None,
         [](FakeStore& s, FakeFinder& f) {
             f.answer = FoundShow();
             // The failure comes at the episodes' step, after the show's own, and "-" still has to
             // hold: a show row left without its episodes would be served as a stored show from
             // then on.
             s.createFails = CreateStep::CreateEpisodes;
         },
         PageFailure::Internal, false, 1, "-"},
        {"failed episode read", Pre::Stored,
         [](FakeStore& s, FakeFinder&) { s.readError = platform::Error("connection lost"); }, PageFailure::Internal,
         false, 0, "0"},
        {"episode read past its deadline", Pre::Stored,
         [](FakeStore& s, FakeFinder&) { s.readError = platform::pg::DeadlineExceeded(); },
         PageFailure::StorageUnavailable, false, 0, "0"},
        {"database error on lookup", Pre::Stored,
         [](FakeStore& s, FakeFinder& f) {
             // The finder is given a good answer on purpose. If a failed lookup were taken for "no
             // such row", the crawl would succeed and show up as a finder call, instead of hiding
             // behind a second failure.
             f.answer = FoundShow();
             s.lookupError = platform::Error("server closed the connection unexpectedly");
         },
         PageFailure::StorageUnavailable, false, 0, "0"},
        {"database error on lookup of an unknown id", Pre::None,
         [](FakeStore& s, FakeFinder& f) {
             f.answer = FoundShow();
             s.lookupError = platform::pg::DeadlineExceeded();
         },
         PageFailure::StorageUnavailable, false, 0, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStore store;
        FakeFinder finder;
        // The row goes in before `setup` arms the failures, so each failure meets the request
        // under test and not the preparation.
        if (c.pre == Pre::Stored) store.Put("tt1", "Kept", {8.0f, 6.0f, 0.0f});
        c.setup(store, finder);
        // Declared after the store and the finder, so it is destroyed before them, as its
        // constructor requires.
        ShowPages pages(store, finder, CommittedFirst());
        auto got = pages.Get("tt1");
        EXPECT_EQ(finder.calls.load(), c.finderCalls);
        // Read from the fake directly, past the injected lookup error: the rows with a failing
        // lookup still expect "0" or "-" here.
        auto after = store.Find("tt1");
        EXPECT_EQ(after ? std::to_string(after->show.Popularity) : "-", c.popularity);
        if (c.failure) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.failure);
            // A failed answer has no page to look into; the checks below would read a value that
            // is not there.
            continue;
        }
        // The streamed part is evaluated only when the assertion fails, which is also the only
        // time `error()` may be called.
        ASSERT_TRUE(got) << static_cast<int>(got.error());
        EXPECT_EQ(got->stored, c.stored);
        EXPECT_EQ(got->show.Popularity, 0);  // as read, before this request's increment
        ASSERT_TRUE(got->data);
        EXPECT_FALSE(got->data->episodes.empty());
        EXPECT_TRUE(got->data->data.contains("episodes"));
        // The size is what the cache and the data budget account with; a page of size 0 would take
        // no room in either.
        EXPECT_GT(got->data->bytes, 0u);
    }
}

TEST(ShowPageLogic, AFirstSightStoresWhatTheFinderFoundAndShowsItInItsOrder) {
    FakeStore store;
    FakeFinder finder;
    finder.answer = FoundShow();
    ShowPages pages(store, finder, CommittedFirst());
    auto got = pages.Get("tt7");
    ASSERT_TRUE(got);
    auto stored = store.Find("tt7");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->show.Name, "Found");
    EXPECT_EQ(stored->show.Source, "pages");
    ASSERT_EQ(stored->episodes.size(), 2u);
    const sqlc::Episode& second = stored->episodes[0];
    EXPECT_EQ(second.Episode, 2);
    EXPECT_TRUE(second.Released.Valid);
    // The stored time is a point in time, so it is cut to whole days before it can be compared
    // with a calendar date.
    EXPECT_EQ(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(second.Released.Time)),
              std::chrono::year{2008} / 1 / 27);
    EXPECT_EQ(second.TtImdb, "tt0000012");
    const sqlc::Episode& first = stored->episodes[1];
    EXPECT_FALSE(first.Released.Valid);
    EXPECT_EQ(first.AirYear, 2008);
    EXPECT_EQ(got->data->episodes, stored->episodes);  // the finder's order
    // Figures over the rated episode only.
    EXPECT_EQ(got->data->figures.avg, 8.0);
}

TEST(ShowPageLogic, AShowWithoutARatedEpisodeHasNoFigureAndStillAPage) {
    FakeStore store;
    FakeFinder finder;
    store.Put("tt8", "Unaired", {0.0f, 0.0f});
    ShowPages pages(store, finder, CommittedFirst());
    auto got = pages.Get("tt8");
    ASSERT_TRUE(got);
    // Absent, not 0: a rating of 0 stands for "not rated yet", so an average of 0 would be
    // misleading.
    EXPECT_FALSE(got->data->figures.avg);
    EXPECT_FALSE(got->data->figures.median);
    EXPECT_TRUE(got->data->figures.seasons.empty());
}

// The request's own lookup is the only one before the crawl when no first sight was stored in
// between (the real store's create looks once more, under its lock).
TEST(ShowPageLogic, AFirstSightLooksTheShowUpOnce) {
    FakeStore store;
    FakeFinder finder;
    finder.answer = FoundShow();
    ShowPages pages(store, finder, CommittedFirst());
    for (const char* ttid : {"tt1", "tt2"}) {
        SCOPED_TRACE(ttid);
        // Reset for each show, so the count of 1 below belongs to this request alone. The second
        // show matters: the first has been stored by then, but before this request's lookup, so it
        // must not cause another one.
        store.lookups = 0;
        auto got = pages.Get(ttid);
        ASSERT_TRUE(got);
        EXPECT_FALSE(got->stored);
        EXPECT_EQ(store.lookups.load(), 1);
    }
    EXPECT_EQ(store.creates.load(), 2);
    store.lookups = 0;
    ASSERT_TRUE(pages.Get("tt1"));  // stored now: one lookup, no crawl
    EXPECT_EQ(store.lookups.load(), 1);
    EXPECT_EQ(finder.calls.load(), 2);
}

TEST(ShowPageLogic, AWaitingRequestIsServedFromStorageAfterTheLeader) {
    FakeStore store;
    FakeFinder finder;
    Gate gate;
    finder.answer = FoundShow();
    finder.gate = &gate;
    ShowPages pages(store, finder, CommittedFirst());
    auto leader = std::async(std::launch::async, [&] { return pages.Get("tt9"); });
    // The leader is now inside the finder and holds the crawl open. Starting the second request
    // earlier would leave it to chance which of the two leads.
    gate.WaitForWaiters(1);
    auto waiter = std::async(std::launch::async, [&] { return pages.Get("tt9"); });
    // The waiter is in the single flight once it made its lookup and found nothing (the leader
    // looked the show up once, the waiter once).
    while (store.lookups.load() < 2) std::this_thread::yield();
    // The waiter may have done its lookup without having joined the flight yet. Arriving after the
    // leader has stored the show, it looks again, because a first sight was stored since its own
    // lookup, and gets the same stored page.
    gate.Open();
    auto led = leader.get();
    auto waited = waiter.get();
    ASSERT_TRUE(led);
    ASSERT_TRUE(waited);
    EXPECT_FALSE(led->stored);
    EXPECT_TRUE(waited->stored);
    EXPECT_EQ(finder.calls.load(), 1);
    // The leader's first sight adds nothing and the waiter's stored page adds one.
    EXPECT_EQ(store.Find("tt9")->show.Popularity, 1);
}

TEST(ShowPageLogic, AWaitingRequestAnswersAsTheLeaderWhenItFailed) {
    FakeStore store;
    FakeFinder finder;
    Gate gate;
    // Nothing is stored in this case, so the waiter has no row to fall back on and must be handed
    // the leader's reason.
    finder.answer = std::unexpected(testing::Failed(FailureKind::NotFound));
    finder.gate = &gate;
    ShowPages pages(store, finder, CommittedFirst());
    auto leader = std::async(std::launch::async, [&] { return pages.Get("tt10"); });
    gate.WaitForWaiters(1);
    auto waiter = std::async(std::launch::async, [&] { return pages.Get("tt10"); });
    while (store.lookups.load() < 2) std::this_thread::yield();
    gate.Open();
    EXPECT_EQ(leader.get().error(), PageFailure::ShowNotFound);
    EXPECT_EQ(waiter.get().error(), PageFailure::ShowNotFound);
    EXPECT_EQ(finder.calls.load(), 1);
}

TEST(ShowPageLogic, FirstSightsBeyondTheLimitAreRefusedAtOnceWhileStoredPagesGoOn) {
    FakeStore store;
    FakeFinder finder;
    Gate gate;
    finder.answer = FoundShow();
    finder.gate = &gate;
    store.Put("tt-stored", "Kept", {8.0f});
    PageSettings settings = CommittedFirst();
    settings.firstSightLimit = 16;
    ShowPages pages(store, finder, settings);

    constexpr int kFirstSights = 400;
    std::vector<std::future<std::expected<ShowPage, PageFailure>>> stalled;
    for (int i = 0; i < kFirstSights; ++i) {
        // Each request has an id of its own, so none can join another's crawl: 16 get a crawl and
        // the other 400 - 16 = 384 have to be refused.
        stalled.push_back(
            std::async(std::launch::async, [&pages, i] { return pages.Get("tt-new" + std::to_string(i)); }));
    }
    gate.WaitForWaiters(16);
    // Every request beyond the sixteen crawls comes back Busy without waiting for them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int ready = 0;
    while (std::chrono::steady_clock::now() < until) {
        ready = 0;
        // A wait of zero seconds just polls. The count starts again from 0 on every round, since a
        // future that is ready stays ready and would be added twice.
        for (auto& f : stalled) ready += f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        if (ready >= kFirstSights - 16) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ready, kFirstSights - 16);
    for (auto& f : stalled) {
        // The sixteen stalled requests are skipped, as `get` would block on them while the gate is
        // shut. For the others `get` uses up the future, which is how the last loop tells them
        // apart.
        if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
        auto r = f.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), PageFailure::Busy);
    }
    EXPECT_EQ(finder.calls.load(), 16);

    // A stored page is answered while the sixteen still stall.
    auto page = pages.Get("tt-stored");
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->stored);
    gate.Open();
    for (auto& f : stalled) {
        // Still valid means not collected above: these are the crawls, which can finish now that
        // the gate is open.
        if (f.valid()) {
            EXPECT_TRUE(f.get());
        }
    }
    EXPECT_EQ(finder.calls.load(), 16);
}

TEST(ShowPageLogic, PageDataWithoutRoomIsAnsweredBusyAndCountedOrWaitsForRoom) {
    FakeStore store;
    FakeFinder finder;
    store.Put("tt-held", "Held", {7.0f, 8.0f});
    store.Put("tt-next", "Next", {6.0f});
    PageSettings settings = CommittedFirst();
    settings.cacheBytes = 0;  // nothing cached: each request holds data of its own
    settings.dataBytes = 1;   // room for one show's data at a time
    // Long enough that the waiter below is still waiting when the room is freed, and does not run
    // into its deadline first.
    settings.dbTimeout = std::chrono::seconds(60);
    ShowPages pages(store, finder, settings);

    auto held = pages.Get("tt-held");
    ASSERT_TRUE(held);
    // The budget counts the finished data's real size, and it does so for as long as `held` keeps
    // the pointer.
    EXPECT_EQ(pages.Counts().dataBytes, held->data->bytes);
    EXPECT_EQ(pages.Counts().dataRefused, 0);

    // A caller that must not wait (it holds data of other shows) is refused at once, unread.
    auto refused = pages.Get("tt-next", DataWait::No);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PageFailure::Busy);
    EXPECT_EQ(pages.Counts().dataRefused, 1);
    EXPECT_EQ(store.reads.load(), 1);

    // Another waits, holding nothing, and is served once the held data is let go.
    auto waiter = std::async(std::launch::async, [&pages] { return pages.Get("tt-next"); });
    while (pages.Counts().dataWaiting == 0) std::this_thread::yield();
    EXPECT_EQ(store.reads.load(), 1) << "no read while waiting for room";
    // This drops the last reference to the data, which gives its room back and lets the waiter go
    // on. The rest of the page may live on, since only the data is counted.
    held->data.reset();
    auto served = waiter.get();
    ASSERT_TRUE(served);
    EXPECT_EQ(served->show.Name, "Next");
    const PageCounts after = pages.Counts();
    // Still the one refusal from before: having to wait for room is not counted as being refused.
    EXPECT_EQ(after.dataRefused, 1);
    EXPECT_EQ(after.dataWaiting, 0u);
    EXPECT_EQ(after.dataBytes, served->data->bytes);
    served->data.reset();
    EXPECT_EQ(pages.Counts().dataBytes, 0u);
}

TEST(ShowPageLogic, AShowTooLargeToCacheIsServedFromTheDataAnotherRequestHolds) {
    FakeStore store;
    FakeFinder finder;
    store.Put("tt-large", "Large", {7.0f, 8.0f});
    PageSettings settings = CommittedFirst();
    // With no cache at all any show is too large for it, so a small one is enough here.
    settings.cacheBytes = 0;
    ShowPages pages(store, finder, settings);
    auto first = pages.Get("tt-large");
    ASSERT_TRUE(first);
    auto second = pages.Get("tt-large");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->data, first->data) << "one copy while the first request holds it";
    EXPECT_EQ(store.reads.load(), 1);
    EXPECT_EQ(pages.Counts().pageHeld, 1);
    // Both requests share one copy, so both have to let go before it is gone; with either still
    // holding it, the third request would find it and read nothing.
    first->data.reset();
    second->data.reset();
    auto third = pages.Get("tt-large");
    ASSERT_TRUE(third);
    EXPECT_EQ(store.reads.load(), 2) << "let go by every request: read again";
    store.Touch("tt-large");
    auto changed = pages.Get("tt-large");
    ASSERT_TRUE(changed);
    // `third` still holds its data, so the older copy was there to be found and was passed over
    // because the record had changed. It also means the two addresses cannot be equal by reuse of
    // freed memory.
    EXPECT_NE(changed->data, third->data) << "a refreshed show is not served the older data";
    EXPECT_EQ(store.reads.load(), 3);
}

TEST(ShowPageLogic, PageDataWaitingForRoomIsRefusedAtItsDeadline) {
    FakeStore store;
    FakeFinder finder;
    store.Put("tt-held", "Held", {7.0f, 8.0f});
    store.Put("tt-next", "Next", {6.0f});
    PageSettings settings = CommittedFirst();
    settings.cacheBytes = 0;
    settings.dataBytes = 1;
    // `held` keeps its data to the end of the test, so room never comes and the wait ends at this
    // deadline.
    settings.dbTimeout = std::chrono::milliseconds(20);
    ShowPages pages(store, finder, settings);
    auto held = pages.Get("tt-held");
    ASSERT_TRUE(held);
    auto late = pages.Get("tt-next");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), PageFailure::Busy);
    EXPECT_EQ(pages.Counts().dataRefused, 1);
    EXPECT_EQ(pages.Counts().dataWaiting, 0u);
}

TEST(ShowPageLogic, ACachedShowCostsTheLookupOnlyUntilItChanges) {
    FakeStore store;
    FakeFinder finder;
    store.Put("tt11", "Cached", {7.0f, 9.0f});
    ShowPages pages(store, finder, CommittedFirst());
    auto first = pages.Get("tt11");
    auto second = pages.Get("tt11");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(store.reads.load(), 1);
    EXPECT_EQ(first->data, second->data);   // one shared copy
    EXPECT_EQ(second->show.Popularity, 1);  // the record as this request read it
    store.Touch("tt11");
    auto third = pages.Get("tt11");
    ASSERT_TRUE(third);
    EXPECT_EQ(store.reads.load(), 2);
    EXPECT_NE(third->data, first->data);
    // All three requests count, whether their data came from the cache or from a read.
    EXPECT_EQ(store.Find("tt11")->show.Popularity, 3);
}

TEST(ShowPageLogic, ConcurrentIncrementsAreJoinedAndNoneIsLost) {
    FakeStore store;
    FakeFinder finder;
    Gate gate;
    store.Put("tt12", "Popular", {7.0f});
    // Used without the page logic around it, so that `Add` can be called and timed directly.
    PopularityJoiner joiner(store, std::chrono::seconds(5));
    store.popularityGate = &gate;
    auto first = std::async(std::launch::async, [&] { return joiner.Add("tt12"); });
    gate.WaitForWaiters(1);
    // Nine more arrive while the first UPDATE is in flight: they wait, joined in the next one.
    std::vector<std::future<bool>> more;
    for (int i = 0; i < 9; ++i) more.push_back(std::async(std::launch::async, [&] { return joiner.Add("tt12"); }));
    // A request that came back now would have been answered before its increment was written.
    for (auto& f : more) EXPECT_EQ(f.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gate.Open();
    EXPECT_TRUE(first.get());
    for (auto& f : more) EXPECT_TRUE(f.get());
    // 1 from the first update and 9 from those that waited.
    EXPECT_EQ(store.Find("tt12")->show.Popularity, 10);
    EXPECT_EQ(store.maxUpdatesInFlight.load(), 1);
    // An upper bound, not exactly 2: a thread that starts late may miss the joined update and need
    // another. What is fixed is the total, and that the first update, begun with nobody else
    // waiting, carries 1.
    EXPECT_LE(store.updates.load(), 10);
    EXPECT_EQ(store.updateCounts.front(), 1);
}

}  // namespace
}  // namespace showdial::show
