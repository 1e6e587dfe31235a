// RecentWrites as a table of notes and asks over a clock the test moves.
#include "internal/show/recent_writes.hpp"

#include <gtest/gtest.h>

namespace showdial::show {
namespace {

using namespace std::chrono_literals;
using Clock = RecentWrites::Clock;

// Every call gets its time as an argument, so the default Clock::now() is not used and nothing has
// to sleep.
TEST(RecentWrites, PendingUntilKeptTimeByTitleAndRowId) {
    const Clock::time_point t0{};
    RecentWrites w(5000ms);
    w.Note("tt1", 7, 100, t0);
    struct Case {
        std::chrono::milliseconds at;
        std::optional<std::uint64_t> byTtid, byId;
    };
    // The end is exclusive: at 4999 ms the write is still pending, and at 5000 ms `until` equals
    // `now`, which counts as over.
    const Case cases[] = {{0ms, 100, 100}, {4999ms, 100, 100}, {5000ms, std::nullopt, std::nullopt}};
    for (const Case& c : cases) {
        EXPECT_EQ(w.ForTtid("tt1", t0 + c.at), c.byTtid) << c.at.count();
        EXPECT_EQ(w.ForId(7, t0 + c.at), c.byId) << c.at.count();
    }
    EXPECT_EQ(w.ForTtid("tt2", t0), std::nullopt);
    EXPECT_EQ(w.ForId(8, t0), std::nullopt);
}

TEST(RecentWrites, ALaterWriteKeepsTheFurtherPositionAndALaterEnd) {
    const Clock::time_point t0{};
    RecentWrites w(1000ms);
    w.Note("tt1", 7, 300, t0);
    // A lower position noted later moves the end from 1000 ms to 1500 ms. The asks at 1200 ms get
    // an answer only if the end was extended, and 300 only if the larger position was kept.
    w.Note("tt1", 7, 200, t0 + 500ms);
    EXPECT_EQ(w.ForTtid("tt1", t0 + 1200ms), 300u);
    EXPECT_EQ(w.ForId(7, t0 + 1200ms), 300u);
}

TEST(RecentWrites, AChangeHeardByTitleGivesItsRowIdTheSameEndOnce) {
    const Clock::time_point t0{};
    RecentWrites w(1000ms);
    w.Note("tt1", 0, 50, t0);
    // Id 0 means unknown and must not become a key, or shows without a known row id would share
    // one entry.
    EXPECT_EQ(w.ForId(0, t0), std::nullopt);
    w.NoteId("tt1", 9, t0 + 400ms);
    EXPECT_EQ(w.ForId(9, t0 + 999ms), 50u);
    EXPECT_EQ(w.ForId(9, t0 + 1000ms), std::nullopt);  // the title's end, not 400 ms later
    w.NoteId("tt1", 9, t0 + 1100ms);                    // nothing pending any more
    EXPECT_EQ(w.ForId(9, t0 + 1100ms), std::nullopt);
}

}  // namespace
}  // namespace showdial::show
