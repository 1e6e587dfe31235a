/*
 * Starts one server stack over a fixed set of series rows when it is first needed, and sends the
 * search tests' requests to it.
 */
#include "tests/search/search_fixture.hpp"

#include <memory>

#include "tests/support/fakesite/suggestions.hpp"

namespace searchtest {

// Tests compare these titles, years, votes and their order exactly, so a changed row means changed
// expectations.
std::vector<sdtest::SeriesRow> SeriesFixture() {
    return {
        {"tt0903747", "Breaking Bad", "tvSeries", 2008, 2013, 2300000},
        {"tt1000001", "Bad Sisters", "tvSeries", 2022, std::nullopt, 90000},
        {"tt7134908", "Élite", "tvSeries", 2018, 2024, 100000},
        {"tt0386676", "The Office", "tvSeries", 2005, 2013, 700000},
        {"tt0290978", "The Office", "tvSeries", 2001, 2003, 180000},
        {"tt1000005", "Stories of \"Kaiju\" Island", "tvSeries", 1999, 2000, 1200},
        {"tt1000006", "Quiet Years", "tvMiniSeries", std::nullopt, std::nullopt, std::nullopt},
    };
}

showdial::testing::Stack& SearchStack() {
    // The static keeps one stack for the whole process, so what a test changes in it lasts.
    static const std::unique_ptr<showdial::testing::Stack> stack = showdial::testing::StartOrAbort(
        {.settings = {{"REFRESH_AFTER", "1s"}, {"SUGGEST_URL", fakesite::kSuggestTemplate}}, .series = SeriesFixture()});
    return *stack;
}

HttpResponse Get(const std::string& target) {
    // Called for its effect: the server must be running before the request goes out.
    SearchStack();
    return showdial::testing::MustFetch("GET", target);
}

}  // namespace searchtest
