// The cost of drawing one share card, and one compare card (run by hand:
// build/internal/card/internal_card_bench). A card is drawn once per show (or set of shows) and
// `updated_at` and then answered from memory.
#include <benchmark/benchmark.h>

#include "internal/card/card.hpp"

namespace {

std::vector<showdial::sqlc::Episode> Grid(int seasons, int perSeason) {
    std::vector<showdial::sqlc::Episode> out;
    for (int s = 1; s <= seasons; ++s) {
        for (int n = 1; n <= perSeason; ++n) {
            showdial::sqlc::Episode e;
            e.Season = s;
            e.Episode = n;
            e.AvgRating = 5.0f + static_cast<float>((s * 7 + n * 3) % 50) / 10.0f;
            e.AirYear = 2000 + s;
            out.push_back(e);
        }
    }
    return out;
}

void Draw(benchmark::State& state) {
    const auto episodes = Grid(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const showdial::card::CardShow show{"A Show", showdial::card::YearsOf(episodes), 8.1, episodes};
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = showdial::card::Draw(show);
        bytes = png ? png->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
}
// 20 seasons of 25 (a heatmap), 40 seasons of 250 (the chart).
BENCHMARK(Draw)->Args({20, 25})->Args({40, 250})->Unit(benchmark::kMillisecond);

// A compare card of `range(0)` shows of 20 seasons of 25.
void DrawCompare(benchmark::State& state) {
    const auto episodes = Grid(20, 25);
    std::vector<showdial::card::CardShow> shows;
    for (int i = 0; i < state.range(0); ++i) {
        shows.push_back({"Show " + std::to_string(i), showdial::card::YearsOf(episodes), 8.1, episodes});
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = showdial::card::DrawCompare(shows);
        bytes = png ? png->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(DrawCompare)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
