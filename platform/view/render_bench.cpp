// Renders a page shaped like the show page: the layout, the show view, and the episode list of a
// 300-episode show as JSON text inserted both in an attribute and in a script (each escaped for
// its place); and the tiny index page in the same layout. Reports renders per second on 1 and on
// 8 threads sharing one engine, with reload on (so every render also checks for changed files).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/view/engine.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* kLayout = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{{.Title}}</title>
<link rel="stylesheet" href="/static/site.css">
</head>
<body>
<header><a href="/">Showdial</a></header>
<main>{{embed}}</main>
<footer>ratings from IMDb</footer>
</body>
</html>
)";

const char* kView = R"(<section class="show" id="show-{{.ttid}}">
  <h1>{{.Title}}</h1>
  <p>Average {{.avg_rating_show}}, median {{.median_rating_show}}, {{.total_votes}} votes</p>
  <a href="https://www.imdb.com/title/{{.ttid}}/">IMDb page</a>
  <div id="chart" data-episodes="{{.episodes}}"></div>
  <script>
    const episodes = JSON.parse({{.episodes}});
    document.title = "{{.Title}} ratings";
  </script>
</section>
)";

json ShowData() {
    json episodes = json::array();
    for (int i = 0; i < 300; ++i) {
        episodes.push_back({
            {"season", i / 20 + 1},
            {"episode", i % 20 + 1},
            {"title", "Episode \"" + std::to_string(i) + "\" & more"},
            {"released", "2008-01-20"},
            {"plot",
             "A chemistry teacher diagnosed with cancer turns to making <methamphetamine> to secure "
             "his family's future; things go wrong."},
            {"rating", 8.0 + (i % 20) / 10.0},
            {"votes", 10000 + i * 37},
        });
    }
    return json{{"Title", "Breaking Bad"},   {"ttid", "tt0903747"},    {"avg_rating_show", 8.95},
                {"median_rating_show", 9.0}, {"total_votes", 3456789}, {"episodes", episodes.dump()}};
}

struct Fixture {
    fs::path dir;
    std::unique_ptr<platform::view::Engine> engine;
    json data = ShowData();

    Fixture() {
        dir = fs::temp_directory_path() / ("view-bench-" + std::to_string(getpid()));
        fs::create_directories(dir / "layouts");
        std::ofstream(dir / "layouts/main.html") << kLayout;
        std::ofstream(dir / "tvshow.html") << kView;
        std::ofstream(dir / "index.html") << "<h1>{{.Title}}</h1>";
        // Files as a server finds them, not just written: the engine compares contents as well
        // as stamps while a file is younger than a few seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        engine = std::make_unique<platform::view::Engine>(dir, ".html", true);
        if (auto st = engine->Load(); !st) throw std::runtime_error(st.error().message);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_RenderShowPage(benchmark::State& state) {
    Fixture& f = Shared();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto page = f.engine->Render("tvshow", f.data, "layouts/main");
        if (!page) {
            state.SkipWithError(page.error().message.c_str());
            break;
        }
        bytes += page->size();
        benchmark::DoNotOptimize(page->data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["renders_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderShowPage)->Threads(1)->Threads(8)->UseRealTime();

// The index page is tiny, so its rate shows what the per-render check of the files costs.
void BM_RenderIndexPage(benchmark::State& state) {
    Fixture& f = Shared();
    const json data = {{"Title", "Showdial"}};
    for (auto _ : state) {
        auto page = f.engine->Render("index", data, "layouts/main");
        if (!page) {
            state.SkipWithError(page.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(page->data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["renders_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderIndexPage)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
