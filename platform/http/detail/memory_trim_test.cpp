/*
 * Replays scripted ticks against a MemoryTrim whose trim function only counts its calls, then
 * checks the result of each tick and the total per case. Time is passed in with each step, so
 * nothing here sleeps.
 */
#include "platform/http/detail/memory_trim.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform::http::detail {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

TEST(MemoryTrim, TrimsOnceALoadHasEndedAtMostOncePerInterval) {
    struct Step {
        std::int64_t at;
        std::size_t open;
        std::size_t held;
        bool trims;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    constexpr std::size_t kMiB = 1 << 20;
    // In "connections ended" the trim at 3 s resets the peak to 100, still a load, so the drop to
    // 0 at 4 s is held back by the two-second interval alone. In the second-load case 3 s is too
    // early after the trim at 2 s, and 5 s is late enough.
    const Case cases[] = {
        {"a few connections are no load", {{1, 10, 0, false}, {2, 0, 0, false}}},
        {"connections ended", {{1, 500, 0, false}, {2, 400, 0, false}, {3, 100, 0, true}, {4, 0, 0, false}}},
        {"held bytes given back", {{1, 4, 900 * kMiB, false}, {2, 4, 100 * kMiB, true}}},
        {"a second load within the interval waits",
         {{1, 500, 0, false}, {2, 0, 0, true}, {2, 500, 0, false}, {3, 0, 0, false}, {5, 0, 0, true}}},
        {"a steady load never trims", {{1, 500, 0, false}, {2, 480, 0, false}, {9, 510, 0, false}}},
    };
    for (const auto& c : cases) {
        int trims = 0;
        MemoryTrim trim(std::chrono::seconds(2), [&] { ++trims; });
        int expected = 0;
        for (const auto& step : c.steps) {
            const bool trimmed = trim.Tick(step.at * kSecond, step.open, step.held);
            EXPECT_EQ(trimmed, step.trims) << c.name << " at " << step.at;
            expected += step.trims ? 1 : 0;
        }
        EXPECT_EQ(trims, expected) << c.name;
    }
}

}  // namespace
}  // namespace platform::http::detail
