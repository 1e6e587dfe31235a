// Costly searches beside stored pages, against the built server: the datasets' series table at its
// real size (about 320,000 series), 64 clients asking searches that no index serves well (the
// punctuation and emoji of an attack, and short words that start thousands of titles, each query
// new so that no cache answers it), while 4 clients read a stored show's page. Prints the page's
// p50 and p99 alone and under the load, the count of pages answered otherwise than 200, and the
// searches' p99 with how many were answered and how many refused (503 at once). Goals: a stored
// page's p99 < 20 ms with no 503 under the load, the searches' p99 < 600 ms. Run by
// scripts/bench-search-load, never by CTest.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/http/codec.hpp"
#include "tests/support/datasets/bench_series.hpp"
#include "tests/support/fakesite/pages.hpp"
#include "tests/support/server/stack.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Samples {
    std::mutex mu;
    std::vector<double> ms;
    std::size_t other = 0;  // answers that were not 200
    std::size_t refused = 0;
    void Add(double t, int status) {
        const std::lock_guard lock(mu);
        if (status == 200) ms.push_back(t);
        else if (status == 503) ++refused;
        else ++other;
    }
};

// Pages reads the show's page from `clients` threads until `stop`.
void Pages(const std::string& target, int clients, std::atomic<bool>& stop, Samples& out) {
    std::vector<std::jthread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            while (!stop) {
                const auto t0 = Clock::now();
                auto r = showdial::testing::Fetch("GET", target);
                out.Add(Ms(Clock::now() - t0), r ? r->status : 0);
            }
        });
    }
}

TEST(SearchLoad, CostlySearchesLeaveStoredPagesFast) {
    auto stack = showdial::testing::StartOrAbort(
        {.settings = {{"EPISODE_SOURCES", "pages"}}, .series = {{"tt0903747", "Breaking Bad", "tvSeries", 2008, 2013, 2300000}}});
    stack->Exec(sdtest::kBenchSeriesFill);
    stack->Exec("analyze imdb_series");
    std::printf("series: %s\n", stack->Scalar("select count(*) from imdb_series").c_str());
    fakesite::ServeShow(stack->site(), fakesite::MakeShow("tt7800001", "Bench Show", 8, 20), {});
    const std::string page = "/tvshow?ttid=tt7800001";
    auto first = showdial::testing::Fetch("GET", page);
    ASSERT_TRUE(first && first->status == 200);

    const auto duration = 10s;
    Samples quiet;
    {
        std::atomic<bool> stop{false};
        std::jthread timer([&] {
            std::this_thread::sleep_for(duration / 2);
            stop = true;
        });
        Pages(page, 4, stop, quiet);
    }

    Samples loaded, searches;
    std::atomic<bool> stop{false};
    {
        std::vector<std::jthread> searchers;
        for (int i = 0; i < 64; ++i) {
            searchers.emplace_back([&, i] {
                std::mt19937 rng(static_cast<unsigned>(i) * 7919u + 1);
                const char* attacks[] = {"%25%25", "__", ".*", "%F0%9F%98%80%F0%9F%98%80", "%25_", "..."};
                const char* starts[] = {"th", "ma", "st", "ca", "bl", "wi", "sh", "mo", "fi", "gr", "ro", "lo"};
                for (std::size_t n = 0; !stop; ++n) {
                    std::string q;
                    if (n % 3 == 0) {
                        q = attacks[rng() % std::size(attacks)];
                    } else {
                        // Two short words that start many titles, and a third that makes the query new.
                        q = std::string(starts[rng() % std::size(starts)]) + "+" + starts[rng() % std::size(starts)] +
                            "+" + static_cast<char>('a' + rng() % 26) + static_cast<char>('a' + rng() % 26);
                    }
                    const auto t0 = Clock::now();
                    auto r = showdial::testing::Fetch("GET", "/api/search?q=" + q);
                    searches.Add(Ms(Clock::now() - t0), r ? r->status : 0);
                }
            });
        }
        std::jthread timer([&] {
            std::this_thread::sleep_for(duration);
            stop = true;
        });
        std::this_thread::sleep_for(1s);  // the searches under way first
        Pages(page, 4, stop, loaded);
    }

    std::printf("stored page alone:        p50 %6.2f ms  p99 %6.2f ms  (%zu pages)\n", Pct(quiet.ms, 0.5),
                Pct(quiet.ms, 0.99), quiet.ms.size());
    std::printf("stored page, 64 searches: p50 %6.2f ms  p99 %6.2f ms  (%zu pages, %zu not 200)   goal p99 < 20 ms, no 503\n",
                Pct(loaded.ms, 0.5), Pct(loaded.ms, 0.99), loaded.ms.size(), loaded.refused + loaded.other);
    std::printf("searches:                 p50 %6.2f ms  p99 %6.2f ms  (%zu answered, %zu refused 503, %zu other)   goal p99 < 600 ms\n",
                Pct(searches.ms, 0.5), Pct(searches.ms, 0.99), searches.ms.size(), searches.refused, searches.other);
}

}  // namespace
