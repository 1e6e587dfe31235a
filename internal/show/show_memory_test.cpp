// The page logic's memory: stored shows answered without a lookup while the show channel listens,
// held records answered through a database outage, changes heard dropping what is kept, and
// popularity written behind, exactly once whatever its writes meet.
#include <gtest/gtest.h>

#include <thread>

#include "internal/show/page_fakes.hpp"
#include "internal/show/popularity_behind.hpp"
#include "internal/show/show_memory.hpp"
#include "internal/show/show_page.hpp"

namespace showdial::show {
namespace {

using testing::FakeFinder;
using testing::FakeStore;
using namespace std::chrono_literals;

// Written behind, but only when the test flushes (the interval is far beyond the test).
PageSettings Behind() {
    PageSettings settings;
    // An interval above zero is what makes ShowPages gather counts in a PopularityWriteBehind; at
    // zero each count would go straight to the popularity writer.
    settings.popularityFlush = 1h;
    return settings;
}

platform::Error Refused() { return platform::Error(platform::Code::unavailable, "connection refused"); }

TEST(ShowMemory, AStoredShowIsAnsweredFromMemoryOnlyWhileTrusted) {
    struct Case {
        const char* name;
        bool trusted;
        int lookupsAfterThree;
    };
    // Trusted, the first Get looks the show up and keeps its row, and the next two are memory
    // hits: 1 lookup, 2 hits. Untrusted, the row is kept too but all three ask the store: 3
    // lookups, 0 hits.
    for (const Case& c : {Case{"listening: one lookup, then memory", true, 1},
                          Case{"not listening: the database each time", false, 3}}) {
        SCOPED_TRACE(c.name);
        FakeStore store;
        FakeFinder finder;
        store.Put("tt1", "Kept", {8.0f});
        ShowPages pages(store, finder, Behind());
        pages.memory().SetTrusted(c.trusted);
        for (int i = 0; i < 3; ++i) {
            auto got = pages.Get("tt1");
            ASSERT_TRUE(got);
            EXPECT_EQ(got->show.Name, "Kept");
            EXPECT_TRUE(got->stored);
        }
        EXPECT_EQ(store.lookups.load(), c.lookupsAfterThree);
        // The page cache is keyed by show id and update time and does not depend on trust, so both
        // cases read the episodes once.
        EXPECT_EQ(store.reads.load(), 1);  // the page data once, from the cache after
        const PageCounts counts = pages.Counts();
        EXPECT_EQ(counts.lookupHits, 3 - c.lookupsAfterThree);
        EXPECT_EQ(counts.popularityPending, 3);
    }
}

TEST(ShowMemory, AChangeHeardDropsTheRecordAndItsPageData) {
    FakeStore store;
    FakeFinder finder;
    store.Put("tt1", "Old name", {8.0f});
    ShowPages pages(store, finder, Behind());
    pages.memory().SetTrusted(true);
    ASSERT_EQ(pages.Get("tt1")->show.Name, "Old name");

    store.Put("tt1", "New name", {5.0f});  // another process wrote the show
    EXPECT_EQ(pages.Get("tt1")->show.Name, "Old name") << "not heard yet: memory answers";
    // Called directly, in place of a notice. The memory still holds the record, and the show id it
    // gives back is what lets Forget erase the page data too.
    pages.Forget("tt1");
    auto got = pages.Get("tt1");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->show.Name, "New name");
    ASSERT_EQ(got->data->episodes.size(), 1u);
    // The rating is checked besides the name because the row and its page data are kept apart, and
    // dropping only one would give a mixed page.
    EXPECT_FLOAT_EQ(got->data->episodes[0].AvgRating, 5.0f);

    store.Put("tt1", "Newest", {4.0f});
    pages.ForgetAll();
    EXPECT_EQ(pages.Get("tt1")->show.Name, "Newest");
    // The Get just before put the show back, so one record is held again after everything was
    // dropped.
    EXPECT_EQ(pages.memory().Size(), 1u);
}

TEST(ShowMemory, ARowReadBeforeAChangeHeardIsNotKept) {
    ShowMemory memory(10);
    sqlc::TvShow show;
    show.ID = 7;
    show.TtImdb = "tt7";
    const std::uint64_t before = memory.Epoch();
    // Nothing is held for the id yet, but Forget moves the epoch all the same, and that is what
    // makes the Put below refuse the row.
    memory.Forget("tt7");  // heard while the row was being read
    memory.Put(show, before);
    EXPECT_FALSE(memory.Find("tt7"));
    memory.Put(show, memory.Epoch());
    EXPECT_TRUE(memory.Find("tt7"));
}

TEST(ShowMemory, BoundedInNumber) {
    ShowMemory memory(32, 4);
    for (int i = 0; i < 500; ++i) {
        sqlc::TvShow show;
        show.ID = i;
        show.TtImdb = "tt" + std::to_string(i);
        memory.Put(show, memory.Epoch());
    }
    // Each of the 4 shards is cut back to 8 rows, so 32 is the ceiling however the ids hash. The
    // exact number depends on std::hash, hence the loose lower bound.
    EXPECT_LE(memory.Size(), 32u);
    EXPECT_GT(memory.Size(), 0u);
}

// Covers both ways to a held record: trusted, it is answered before any lookup; untrusted, the
// lookup fails first and the memory is the fallback. Either way the page data comes from the cache
// filled by the first Get.
TEST(ShowMemory, AShowHeldIsAnsweredThroughAnOutageAndCountedAfter) {
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "listening" : "not listening");
        FakeStore store;
        FakeFinder finder;
        store.Put("tt1", "Kept", {8.0f});
        ShowPages pages(store, finder, Behind());
        pages.memory().SetTrusted(trusted);
        ASSERT_TRUE(pages.Get("tt1"));

        store.lookupError = Refused();
        store.flushError = Refused();
        for (int i = 0; i < 4; ++i) {
            auto got = pages.Get("tt1");
            ASSERT_TRUE(got) << static_cast<int>(got.error());
        }
        // An id not held has to go to the database even while trusted, so it fails as an outage
        // and not as a show that does not exist. It adds nothing to the pending counts.
        auto unknown = pages.Get("tt2");
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error(), PageFailure::StorageUnavailable);
        EXPECT_FALSE(pages.FlushPopularity());
        EXPECT_EQ(store.Find("tt1")->show.Popularity, 0);
        // One Get before the outage and four during it make 5, and the failed flush must keep them
        // all.
        EXPECT_EQ(pages.Counts().popularityPending, 5);

        store.lookupError.reset();
        store.flushError.reset();
        EXPECT_TRUE(pages.FlushPopularity());
        EXPECT_EQ(store.Find("tt1")->show.Popularity, 5);
        EXPECT_EQ(pages.Counts().popularityPending, 0);
    }
}

TEST(PopularityWriteBehind, EveryIncrementIsWrittenOnceWhateverTheWritesMeet) {
    struct Case {
        const char* name;
        bool failsFirst;
        bool appliedBeforeFailing;  // the commit happened, its answer was lost
    };
    // In the third case the store applies the batch and then reports an error, so a batch sent
    // again must be recognised as already in. The totals expected are the same in all three cases.
    for (const Case& c : {Case{"the write succeeds", false, false}, Case{"the write fails", true, false},
                          Case{"the answer of a committed write is lost", true, true}}) {
        SCOPED_TRACE(c.name);
        FakeStore store;
        store.Put("tt1", "A", {8.0f});
        store.Put("tt2", "B", {8.0f});
        PopularityWriteBehind behind(store, 1h, 1s);
        for (int i = 0; i < 7; ++i) behind.Add("tt1");
        behind.Add("tt2");
        if (c.failsFirst) {
            store.flushError = Refused();
            store.flushAppliesThenFails = c.appliedBeforeFailing;
            EXPECT_FALSE(behind.Flush());
            // Seven for tt1 and one for tt2: a batch in doubt still counts as pending.
            EXPECT_EQ(behind.Pending(), 8);
            store.flushError.reset();
        }
        behind.Add("tt1");  // gathers for the next batch meanwhile
        // After a failure this one call must settle the batch in doubt and also write the
        // increment gathered since. That gives tt1 7 + 1 = 8 and leaves nothing pending.
        EXPECT_TRUE(behind.Flush());
        EXPECT_EQ(store.Find("tt1")->show.Popularity, 8);
        EXPECT_EQ(store.Find("tt2")->show.Popularity, 1);
        EXPECT_EQ(behind.Pending(), 0);
        EXPECT_EQ(behind.Lost(), 0);
    }
}

TEST(PopularityWriteBehind, ConcurrentIncrementsAllArriveAndCloseWritesTheRest) {
    FakeStore store;
    store.Put("tt1", "A", {8.0f});
    // The interval of one millisecond lets background flushes run while the threads are still
    // adding.
    PopularityWriteBehind behind(store, 1ms, 1s);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) behind.Add("tt1");
        });
    }
    // Destroying a jthread joins it, so all 8 × 5000 = 40000 increments are in before Close writes
    // what is left.
    threads.clear();
    behind.Close(2s);
    EXPECT_EQ(store.Find("tt1")->show.Popularity, 40000);
    EXPECT_GT(store.flushes.load(), 0);
}

// A batch in doubt is sent again only while its claim cannot have been dropped: past
// giveUpAfter it is given up and counted lost, whether its write did commit or not.
TEST(PopularityWriteBehind, ABatchInDoubtTooLongIsGivenUpNotSentAgain) {
    struct Case {
        const char* name;
        std::chrono::milliseconds giveUpAfter;
        bool appliedBeforeFailing;
        std::int32_t popularity;
        std::int64_t lost;
    };
    // Within the hour the batch is sent again and recognised, so 3 are stored and none lost. With
    // a limit of 0ms it is given up at the next flush and 3 are counted lost, even where the store
    // already has them. Lost is thus an upper bound on what is missing.
    for (const Case& c : {Case{"sent again in time", 1h, true, 3, 0}, Case{"given up, it had committed", 0ms, true, 3, 3},
                          Case{"given up, it had not", 0ms, false, 0, 3}}) {
        SCOPED_TRACE(c.name);
        FakeStore store;
        store.Put("tt1", "A", {8.0f});
        PopularityWriteBehind behind(store, 1h, 1s, 100, {.giveUpAfter = c.giveUpAfter});
        for (int i = 0; i < 3; ++i) behind.Add("tt1");
        store.flushError = Refused();
        store.flushAppliesThenFails = c.appliedBeforeFailing;
        EXPECT_FALSE(behind.Flush());
        store.flushError.reset();
        // Flush succeeds in the given-up cases too, since nothing is left to write once the batch
        // is dropped.
        EXPECT_TRUE(behind.Flush());
        EXPECT_EQ(store.Find("tt1")->show.Popularity, c.popularity);
        EXPECT_EQ(behind.Lost(), c.lost);
        EXPECT_EQ(behind.Pending(), 0);
    }
}

// The claims of instances long gone are dropped with the first flush and then once per interval.
TEST(PopularityWriteBehind, OldClaimsAreDroppedOncePerInterval) {
    struct Case {
        std::chrono::milliseconds every;
        int prunes;
    };
    // Three flushes follow in quick succession: with an hour between prunes only the first one
    // prunes, with 0ms each of them does.
    for (const Case& c : {Case{1h, 1}, Case{0ms, 3}}) {
        SCOPED_TRACE(c.every.count());
        FakeStore store;
        store.Put("tt1", "A", {8.0f});
        PopularityWriteBehind behind(store, 1h, 1s, 100, {.every = c.every, .age = 90s});
        for (int i = 0; i < 3; ++i) {
            // An increment is added each time so that every flush has a batch to write.
            behind.Add("tt1");
            EXPECT_TRUE(behind.Flush());
        }
        EXPECT_EQ(store.prunes.load(), c.prunes);
        EXPECT_EQ(store.prunedAge, 90s);
    }
}

TEST(PopularityWriteBehind, ShowsBeyondTheBoundAreCountedAsLost) {
    FakeStore store;
    store.Put("tt1", "A", {8.0f});
    // The bound of 2 is on distinct shows, not on increments: tt1 and tt2 take the places, both
    // counts for tt3 are lost, and the second tt1 still counts because its show is already in.
    // That leaves 2 + 1 = 3 pending.
    PopularityWriteBehind behind(store, 1h, 1s, 2);
    for (const char* id : {"tt1", "tt2", "tt3", "tt3", "tt1"}) behind.Add(id);
    EXPECT_EQ(behind.Pending(), 3);
    EXPECT_EQ(behind.Lost(), 2);
    // The store has no tt2, and the batch naming it must still go through with the counts for tt1.
    EXPECT_TRUE(behind.Flush());
    EXPECT_EQ(store.Find("tt1")->show.Popularity, 2);
}

}  // namespace
}  // namespace showdial::show
