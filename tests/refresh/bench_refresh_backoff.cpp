// Refreshes against a failing remote, with the built server: REFRESH_AFTER=1s (every stored show
// always stale), the page crawl as the only source, and the fake site answering 503 for every page
// of three stored shows once they are stored. Each show's page is read ten times a second for
// DURATION seconds (default 180); the site counts the requests it received for each show. Prints
// the remote requests per show per minute and the "refresh failed" lines per show per minute
// beside the goal (<= 2 remote requests per show per minute). Run by scripts/bench-refresh, never
// by CTest.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/fakesite/pages.hpp"
#include "tests/support/server/stack.hpp"

namespace {

using namespace std::chrono_literals;

TEST(RefreshBackoff, AFailingRemoteSeesFewRequestsPerShowPerMinute) {
    const char* env = std::getenv("DURATION");
    const int seconds = env ? std::max(10, std::atoi(env)) : 180;
    auto stack = showdial::testing::StartOrAbort({.settings = {{"REFRESH_AFTER", "1s"}, {"EPISODE_SOURCES", "pages"}}});
    const std::string ttids[] = {"tt7900001", "tt7900002", "tt7900003"};
    fakesite::Page failing;
    failing.status = 503;
    failing.body = "<html><body>Service Unavailable</body></html>";
    for (const auto& ttid : ttids) {
        fakesite::ServeShow(stack->site(), fakesite::MakeShow(ttid, "Backoff " + ttid, 2, 5), {});
        auto first = showdial::testing::Fetch("GET", "/tvshow?ttid=" + ttid);
        ASSERT_TRUE(first && first->status == 200);
        stack->site().Route(fakesite::ShowUrl(ttid), failing);
        for (int s = 1; s <= 2; ++s) stack->site().Route(fakesite::SeasonUrl(ttid, s), failing);
    }
    std::size_t before[3];
    for (int i = 0; i < 3; ++i) before[i] = stack->RequestsFor(ttids[i]);
    const auto start = std::chrono::steady_clock::now();
    std::size_t pages = 0, not200 = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        for (const auto& ttid : ttids) {
            auto r = showdial::testing::Fetch("GET", "/tvshow?ttid=" + ttid);
            ++pages;
            if (!r || r->status != 200) ++not200;
        }
        std::this_thread::sleep_for(100ms);
    }
    const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;
    std::printf("%zu page reads in %.1f minutes, %zu not 200 (the stored page is served whatever the remote does)\n",
                pages, minutes, not200);
    double worst = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t requests = stack->RequestsFor(ttids[i]) - before[i];
        const std::size_t failed = stack->LogLines({"refresh failed", "ttid=" + ttids[i]}).size();
        const double perMinute = static_cast<double>(requests) / minutes;
        worst = std::max(worst, perMinute);
        std::printf("%s: %zu remote requests (%.2f a minute), %zu \"refresh failed\" lines (%.2f a minute)\n",
                    ttids[i].c_str(), requests, perMinute, failed, static_cast<double>(failed) / minutes);
    }
    std::printf("remote requests per show per minute: %.2f at most (goal <= 2)\n", worst);
    EXPECT_EQ(not200, 0u);
}

}  // namespace
