// What one stored-show page costs in this process, for a show of 250 episodes: encoding the
// episodes JSON, building the view model, and rendering the view in the layout (the templates as
// the server has them, parsed once). The database part is measured by scripts/bench-show.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "internal/handlers/render.hpp"
#include "internal/handlers/kept_pages.hpp"
#include "internal/handlers/static_set.hpp"
#include "internal/show/show_page.hpp"
#include "internal/showview/episodes_json.hpp"
#include "internal/showview/page_data.hpp"
#include "internal/showview/view.hpp"
#include "platform/view/engine.hpp"

namespace {

using namespace std::chrono;
using showdial::sqlc::Episode;

// Builds n episodes in memory, 25 to a season, so these benchmarks need no database. The values
// depend on i alone, so each run works on the same list. The 250 in the name is only the default:
// BM_CachedPageHit passes its own count, and 10,000 episodes make 400 seasons.
std::vector<Episode> Show250(int n = 250) {
    std::vector<Episode> list;
    for (int i = 0; i < n; ++i) {
        Episode e{};
        // Season and episode both count from 1: i = 24 is S1.E25 and i = 25 starts S2.E1.
        e.ID = i + 1, e.TvShowID = 1, e.Season = i / 25 + 1, e.Episode = i % 25 + 1;
        // The day stays within 1 to 28, which is valid in whatever month. Season 1 falls in
        // January 2001.
        e.Released.Time = sys_days{year{2000 + e.Season} / month{1} / day{static_cast<unsigned>(1 + i % 28)}};
        e.Released.Valid = true;
        e.Name = "Episode title number " + std::to_string(i + 1);
        e.Plot = "A plot summary of a typical length, which on the site runs to a sentence or two about what happens.";
        // Steps through the forty ratings from 6.0 to 9.9 before repeating, since 7 and 40 share
        // no factor: i = 3 gives 21 % 40 = 21, so 8.1.
        e.AvgRating = 6.0f + static_cast<float>((i * 7) % 40) / 10.0f;
        e.VoteCount = 1000 + i * 13;
        list.push_back(e);
    }
    return list;
}

void BM_EncodeEpisodes(benchmark::State& state) {
    const auto episodes = Show250();
    // The list is built before the loop, so only the encoding is timed. DoNotOptimize makes the
    // result count as used; without it the compiler may drop work whose result nobody reads.
    for (auto _ : state) benchmark::DoNotOptimize(showdial::showview::EncodeEpisodes(episodes));
}
BENCHMARK(BM_EncodeEpisodes);

void BM_BuildTvShowView(benchmark::State& state) {
    const auto episodes = Show250();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            showdial::showview::BuildTvShowView({"tt0000250", "Bench Show", 7.9, 8.0, 1000000}, episodes));
    }
}
BENCHMARK(BM_BuildTvShowView);

// What a page would pay to reuse a built view model: the data map needs its own copy.
void BM_CopyTvShowView(benchmark::State& state) {
    const auto episodes = Show250();
    const auto view = showdial::showview::BuildTvShowView({"tt0000250", "Bench Show", 7.9, 8.0, 1000000}, episodes);
    for (auto _ : state) {
        // The copy dies at the end of each pass, so the time covers freeing it as well as making
        // it.
        nlohmann::json copy = view;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyTvShowView);

void BM_WholePage(benchmark::State& state) {
    const auto episodes = Show250();
    showdial::sqlc::TvShow show{};
    show.ID = 1, show.Name = "Bench Show", show.TtImdb = "tt0000250";
    platform::view::Engine engine(std::filesystem::path(SD_SOURCE_DIR) / "views", ".html", false,
                                         platform::view::ChangeCheck::Watch, showdial::handlers::PageFuncs(nullptr, nullptr));
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Encoded again in each pass because the string is moved into the page data below.
        auto json = showdial::showview::EncodeEpisodes(episodes);
        const auto data = showdial::showview::BuildTvShowData({.ttid = show.TtImdb,
                                                               .show = &show,
                                                               .episodes = episodes,
                                                               .episodesJson = std::move(*json),
                                                               .avgRating = 7.9,
                                                               .medianRating = 8.0,
                                                               .seasons = {},
                                                               .totalVotes = 1000000});
        auto page = engine.Render("tvshow", data, "layouts/main");
        if (!page) {
            // SkipWithError marks the run as failed but does not leave the loop, hence the break
            // after it.
            state.SkipWithError(page.error().message.c_str());
            break;
        }
        bytes = page->size();
        benchmark::DoNotOptimize(page);
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WholePage)->Unit(benchmark::kMicrosecond);

// What a cached stored page costs per request: its own copy of the data map with the show record
// as read, the render, and the hash that finds the last compressed form still good.
void BM_CachedPageHit(benchmark::State& state) {
    showdial::sqlc::TvShow show{};
    show.ID = 1, show.Name = "Bench Show", show.TtImdb = "tt0000250";
    showdial::show::Figures figures{7.9, 8.0, {}};
    const auto data = showdial::show::BuildPageData(show, Show250(static_cast<int>(state.range(0))), figures);
    // Lives across the passes, so SendHTML finds in kept.encoded what the pass before left there.
    // Declared inside the loop, it would start empty each time.
    showdial::handlers::KeptPage kept;
    std::size_t pageBytes = 0;
    platform::view::Engine engine(std::filesystem::path(SD_SOURCE_DIR) / "views", ".html", false,
                                         platform::view::ChangeCheck::Watch, showdial::handlers::PageFuncs(nullptr, nullptr));
    for (auto _ : state) {
        nlohmann::json copy = data->data;
        // Written into the copy, so the shared data stays as built for the next pass.
        copy["tvshow"] = show;
        auto page = showdial::handlers::Render(&engine, "tvshow", copy, "layouts/main");
        platform::http::Context c(platform::http::Request{"GET", "/", {{"Accept-Encoding", "gzip"}}, {}});
        // The size is read here because the next call moves the page away.
        pageBytes = page->size();
        showdial::handlers::SendHTML(c, std::move(*page), kept.encoded);
        benchmark::DoNotOptimize(c.response().body);
    }
    state.counters["data_bytes"] = static_cast<double>(data->bytes);
    state.counters["page_bytes"] = static_cast<double>(pageBytes);
    state.counters["gzip_bytes"] = static_cast<double>(kept.encoded.Get()->gzip->size());
}
BENCHMARK(BM_CachedPageHit)->Arg(250)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
