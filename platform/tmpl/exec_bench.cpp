// Execution speed of the language on work shaped like the show page: a range over 300 episodes
// with field access and printf, and a large JSON text inserted whole. Run on 1 and 8 threads
// against one shared set; the renders/s counter is the figure to compare.
#include <benchmark/benchmark.h>

#include "platform/tmpl/template.hpp"

namespace {

using nlohmann::json;
using platform::tmpl::Mode;
using platform::tmpl::TemplateSet;

// Measures how fast text mode templates render fixed data. Episodes makes the data, RangeSet and
// InsertSet each hold a set parsed once, and the two benchmarks execute these repeatedly into a
// string they reuse. Threads share the set and the data but each has its own output, so comparing
// 1 and 8 threads shows what sharing costs.
json Episodes() {
    json eps = json::array();
    // Makes 30 seasons of 10 episodes: i = 0 is season 1 episode 1, and i = 299 is season 30
    // episode 10. Ratings run from 5.0 to 9.9 and repeat every 50.
    for (int i = 0; i < 300; ++i) {
        eps.push_back({{"season", i / 10 + 1},
                       {"episode", i % 10 + 1},
                       {"title", "Episode title " + std::to_string(i)},
                       {"air_date", "2008-01-20"},
                       {"rating", 5.0 + (i % 50) / 10.0},
                       {"votes", 10000 + i * 7},
                       {"plot", "A chemistry teacher diagnosed with cancer turns to a life of crime."}});
    }
    return eps;
}

const TemplateSet& RangeSet() {
    // A function-local static is initialised once even when several threads arrive together, so
    // they all use one set.
    static const TemplateSet set = *TemplateSet::ParseOne(
        Mode::Text, "page",
        "{{define \"row\"}}<tr><td>{{printf \"S%02dE%02d\" .season .episode}}</td><td>{{.title}}</td>"
        "<td>{{.air_date}}</td><td>{{printf \"%.1f\" .rating}}</td><td>{{.votes}}</td></tr>{{end}}"
        "<h1>{{.Title}}</h1><table>{{range .Episodes}}{{template \"row\" .}}\n{{end}}</table>"
        "{{with .Stats}}avg {{.avg}} median {{.median}}{{end}}");
    return set;
}

const TemplateSet& InsertSet() {
    static const TemplateSet set = *TemplateSet::ParseOne(
        Mode::Text, "page",
        "<div data-episodes='{{.EpisodesJSON}}'></div><script>var eps = {{.EpisodesJSON}};</script>");
    return set;
}

void BM_RangeEpisodes(benchmark::State& state) {
    static const json data = {
        {"Title", "Breaking Bad"}, {"Episodes", Episodes()}, {"Stats", {{"avg", 8.7}, {"median", 8.8}}}};
    std::string out;
    for (auto _ : state) {
        // Clearing keeps the capacity, so later rounds time the rendering and not the growth of
        // out.
        out.clear();
        if (!RangeSet().Execute(out, data)) state.SkipWithError("execution failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["renders/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Each render gives the same text, so the size of the last one stands for all.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_RangeEpisodes)->Threads(1)->Threads(8)->UseRealTime();

void BM_InsertEpisodesJson(benchmark::State& state) {
    static const json data = {{"EpisodesJSON", Episodes().dump()}};
    std::string out;
    for (auto _ : state) {
        out.clear();
        if (!InsertSet().Execute(out, data)) state.SkipWithError("execution failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["renders/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_InsertEpisodesJson)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
