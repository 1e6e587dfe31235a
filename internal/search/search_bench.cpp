// Search at the real datasets' size: about 320,000 series and mini-series (what title.basics
// holds of them) with made-up titles of two to four words drawn from a vocabulary of common title
// words, plus a few real ones. Times SearchDatasets for typical queries (each the median and the
// slowest of many runs) and prints the plan of two of them. Run by scripts/bench-search, never by
// CTest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "internal/search/datasets.hpp"
#include "internal/search/query.hpp"
#include "platform/pg/pool.hpp"
#include "tests/support/datasets/bench_series.hpp"
#include "tests/support/datasets/series_fixture.hpp"
#include "tests/support/pg/pg_harness.hpp"

namespace {

// Converts to fractional milliseconds, so runs shorter than one do not round to zero.
double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
    auto& pg = sd::testing::PgServer::Get();
    const auto db = pg.CreateDatabase();
    pg.Exec(db.name, sdtest::kSeriesTableDdl);
    pg.Exec(db.name, sdtest::kBenchSeriesFill);
    pg.Exec(db.name, sdtest::InsertSeries({{"tt0903747", "Breaking Bad", "tvSeries", 2008, 2013, 2300000},
                                           {"tt0944947", "Game of Thrones", "tvSeries", 2011, 2019, 2400000},
                                           {"tt0386676", "The Office", "tvSeries", 2005, 2013, 700000},
                                           {"tt7134908", "Élite", "tvSeries", 2018, 2024, 100000}}));
    // Gives the planner fresh statistics after the bulk load; without them the plans and times
    // could differ from those of a settled table.
    pg.Exec(db.name, "vacuum analyze imdb_series");
    std::printf("series: %s\n", pg.Scalar(db.name, "select count(*) from imdb_series").c_str());

    auto pool = platform::pg::Pool::New(db.url);
    if (!pool) {
        std::fprintf(stderr, "pool: %s\n", pool.error().message.c_str());
        return 1;
    }
    const platform::pg::Context ctx = platform::pg::Context::Background();
    // "th" and "ab" are below three characters and take the short-word statement. "bad breaking"
    // swaps the word order, "elite" has to find "Élite" without its accent, and "game of thr" ends
    // in an unfinished word.
    const char* queries[] = {"breaking bad", "bad breaking", "elite",  "the office", "game of thr",      "star",
                             "th",           "xyzzy plugh",  "winter", "ab",         "midnight hospital"};
    constexpr int kRuns = 60;
    for (const char* text : queries) {
        // Parsed once outside the timed loop, so the times cover SearchDatasets alone.
        const auto q = showdial::search::ParseQuery(text);
        std::vector<double> times;
        std::size_t hits = 0;
        for (int i = 0; i < kRuns; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            // The limit of five seconds reaches the server as its statement_timeout; a search
            // cancelled by it comes back as an error and ends the run.
            auto r = showdial::search::SearchDatasets(**pool, ctx, q.text, q.words, std::chrono::milliseconds(5000));
            // Taken as soon as the call returns. A search without hits includes a second round
            // trip, since SearchDatasets then asks whether the table holds anything.
            times.push_back(Ms(std::chrono::steady_clock::now() - t0));
            // Two levels to check before the hits can be read: r is false on a database error, *r
            // is empty when there are no datasets.
            if (!r || !*r) {
                std::fprintf(stderr, "%s: %s\n", text, r ? "no datasets" : r.error().message.c_str());
                return 1;
            }
            hits = (*r)->size();
        }
        std::sort(times.begin(), times.end());
        // Needs the sorted times: index 30 of 60 is the upper of the two middle values, and the
        // last is the slowest.
        std::printf("%-20s hits %2zu  median %7.2f ms  slowest %7.2f ms\n", text, hits, times[kRuns / 2], times.back());
    }
    // The words are written as array literals, which the statement casts with $2::text[].
    for (const char* words : {"'{breaking,bad}'", "'{th}'"}) {
        std::printf("\nplan for %s:\n", words);
        // Repeats by hand the choice SearchDatasets makes from the longest word's length, so a
        // changed threshold there has to be followed here.
        const bool shortWord = std::string(words) == "'{th}'";
        std::string sql(shortWord ? showdial::search::kSearchSeriesShort : showdial::search::kSearchSeries);
        const std::string longest = std::string(words) == "'{th}'" ? "'th'" : "'breaking'";
        const std::string whole = std::string(words) == "'{th}'" ? "'th'" : "'breaking bad'";
        for (auto [from, to] : {std::pair<std::string, std::string>{"$1", longest}, {"$2", words}, {"$3", whole}}) {
            // The statement is run as plain text, so each placeholder is replaced by a quoted
            // literal. Searching from the start again finds repeats, such as the two $1 of the
            // short statement, and ends because no literal holds a placeholder. The 2 is the
            // length of "$1".
            for (auto at = sql.find(from); at != std::string::npos; at = sql.find(from)) sql.replace(at, 2, to);
        }
        // The statement starts with a "-- name:" comment; its line break ends the comment, so
        // explain still applies to the select. With analyze the query is really run, and the times
        // in the plan are measured.
        for (const auto& row : pg.Query(db.name, "explain (analyze, buffers, costs off) " + sql)) {
            std::printf("  %s\n", row[0].value_or("").c_str());
        }
    }
    return 0;
}
