/*
 * Checks with real threads that one caller per key runs the work while the others wait for its
 * value, and that different keys do not hold each other up. Latches fix the order of events; just
 * the check that followers stay blocked leans on a sleep.
 */
#include "internal/show/single_flight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

namespace showdial::show {
namespace {

TEST(SingleFlight, OneCallerWorksAndTheOthersWaitForItToFinish) {
    SingleFlight<int> flights;
    std::atomic<int> runs{0};
    std::atomic<bool> finished{false};
    std::atomic<int> waited_before_finish{0};
    std::latch leader_started(1);
    std::latch release(1);

    std::thread leader([&] {
        const auto outcome = flights.Run("tt1", [&] {
            runs++;
            leader_started.count_down();
            release.wait();
            // Set before the work returns, so a follower that comes back while this is still false
            // was let go too early.
            finished = true;
            return 404;
        });
        EXPECT_TRUE(outcome.led);
        EXPECT_EQ(outcome.value, 404);
    });
    // Followers start once the leader is inside its work, so the key is in flight and none of them
    // can lead.
    leader_started.wait();
    std::vector<std::thread> others;
    std::atomic<int> returned{0};
    for (int i = 0; i < 9; ++i) {
        others.emplace_back([&] {
            const auto outcome = flights.Run("tt1", [&] { return ++runs; });
            EXPECT_FALSE(outcome.led);
            EXPECT_EQ(outcome.value, 404);  // the worker's outcome reaches every waiter
            if (!finished) waited_before_finish++;
            returned++;
        });
    }
    // No follower may return while the leader still works; give them time to try.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(returned.load(), 0);
    release.count_down();
    leader.join();
    for (auto& t : others) t.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(returned.load(), 9);
    EXPECT_EQ(waited_before_finish.load(), 0);
    EXPECT_EQ(flights.InFlight(), 0u);
}

TEST(SingleFlight, DifferentKeysRunInParallelAndAKeyCanRunAgainAfterwards) {
    SingleFlight<int> flights;
    std::latch both_inside(2);
    auto work = [&] {
        both_inside.count_down();
        both_inside.wait();  // would never return if the second key had to wait for the first
        return 0;
    };
    std::thread a([&] { EXPECT_TRUE(flights.Run("tt1", work).led); });
    std::thread b([&] { EXPECT_TRUE(flights.Run("tt2", work).led); });
    a.join();
    b.join();
    int runs = 0;
    // Each call finds the key gone, leads again and runs its function: 1, then 2, never a
    // remembered 1.
    EXPECT_EQ(flights.Run("tt1", [&] { return ++runs; }).value, 1);
    EXPECT_EQ(flights.Run("tt1", [&] { return ++runs; }).value, 2);
}

}  // namespace
}  // namespace showdial::show
