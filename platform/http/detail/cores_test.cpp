#include "platform/http/detail/cores.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace platform::http::detail {
namespace {

// Runs on a thread of its own so that narrowing its mask leaves the test runner's alone.
unsigned CoresWithMask(const cpu_set_t& mask) {
    unsigned seen = 0;
    std::thread([&] {
        if (sched_setaffinity(0, sizeof mask, &mask) == 0) seen = UsableCores();
    }).join();
    return seen;
}

TEST(UsableCores, CountsTheAffinityMaskNotTheMachine) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int allowed = CPU_COUNT(&all);
    EXPECT_EQ(UsableCores(), static_cast<unsigned>(allowed));

    // The first allowed CPU alone, then the first two when there are two.
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (!CPU_ISSET(cpu, &all)) continue;
        CPU_SET(cpu, &narrowed);
        ++taken;
        EXPECT_EQ(CoresWithMask(narrowed), static_cast<unsigned>(taken)) << "mask of " << taken << " CPU(s)";
    }
}

}  // namespace
}  // namespace platform::http::detail
