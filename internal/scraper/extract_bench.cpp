// How much card extraction adds to parsing a season page. The page is about 1 MB, as the site's
// are: 60 cards of the captured markup plus the page's other bulk (navigation markup and a large
// embedded JSON script, as the site ships). Prints both times and extraction / parse; the goal is
// at most 1.3.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "internal/scraper/extract.hpp"
#include "platform/html/document.hpp"
#include "tests/support/fakesite/pages.hpp"

namespace {

std::string BuildPage() {
    std::vector<fakesite::Card> cards;
    for (int e = 1; e <= 60; ++e) cards.push_back(fakesite::MakeCard(1, e));
    std::string page = fakesite::SeasonPage("Benchmark Show", {"1", "2", "3"}, cards);
    // About 300 KB of embedded JSON and the rest in navigation-like markup, so the page has as
    // many elements outside the cards as a real one.
    std::string script = "<script id=\"__NEXT_DATA__\" type=\"application/json\">{\"props\":[";
    while (script.size() < 300'000) {
        script += "{\"id\":\"tt0000001\",\"titleText\":{\"text\":\"An episode title\"},\"plot\":\"Lorem ipsum\"},";
    }
    script += "{}]}</script>";
    std::string nav = "<nav><ul class=\"ipc-list\">";
    while (page.size() + script.size() + nav.size() < 1'000'000) {
        nav +=
            "<li class=\"ipc-list__item\" role=\"menuitem\"><a class=\"ipc-list__item--link\" href=\"/chart/top/\">"
            "<span class=\"ipc-list-item__text\">Top 250 TV Shows</span></a></li>";
    }
    nav += "</ul></nav>";
    page.insert(page.find("<main>"), nav);
    page.insert(page.find("</body>"), script);
    return page;
}

const std::string& Page() {
    static const std::string page = BuildPage();
    return page;
}

// The card reader over the deployment selectors (the variables the settings reader puts in
// CardSelectors), built once.
const showdial::scraper::CardReader& Reader() {
    static const showdial::scraper::CardReader reader = [] {
        std::map<std::string, std::string> vars;
        for (const auto& [name, value] : fakesite::TestEnvironment()) vars[name] = value;
        return showdial::scraper::CardReader(showdial::app::CardSelectors{
            .card = vars["EPISODE_CARD_SELECTOR"],
            .heading = vars["SEASON_EPISODE_AND_TITLE_SELECTOR"],
            .released = vars["RELEASED_DATE_SELECTOR"],
            .plot = vars["PLOT_SELECTOR"],
            .rating = vars["STAR_RATING_SELECTOR"],
            .votes = vars["VOTE_COUNT_SELECTOR"],
        });
    }();
    return reader;
}

void BM_ParseOnly(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = platform::html::Document::Parse(Page());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Page().size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_Extract(benchmark::State& state) {
    size_t cards = 0;
    for (auto _ : state) {
        auto episodes = showdial::scraper::extractEpisodesFromSeason(Page(), Reader());
        cards = episodes ? episodes->size() : 0;
        benchmark::DoNotOptimize(episodes);
    }
    if (cards != 60) state.SkipWithError("extraction did not find the 60 cards");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Page().size()));
}
BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so main can print the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.iterations > 0) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    Reader();
    std::fprintf(stdout, "season page: %zu bytes, 60 cards\n", Page().size());
    // The extraction logs one line per page; keep it off the report.
    int saved = ::dup(STDERR_FILENO);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDERR_FILENO);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ::dup2(saved, STDERR_FILENO);
    double parse = reporter.times["BM_ParseOnly"], extract = reporter.times["BM_Extract"];
    if (parse > 0 && extract > 0) {
        std::printf("parse only: %.3f ms, extract: %.3f ms, extract / parse = %.2f (goal <= 1.30)\n", parse, extract,
                    extract / parse);
    }
    return 0;
}
