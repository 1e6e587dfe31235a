// Storage benchmark: the statements of a stored show's page (lookup, the 250 episodes, popularity
// update, the four statistics) through the repository from N threads for T seconds, against
// pgbench running the same SQL with prepared statements over the same number of connections on the
// same database (from 10 s on, each run is taken in five slices that alternate with the others). Both run against a
// throwaway server of the test harness. A second repository run uses the page's own path: the lookup, then one
// pipelined batch of the rest.
//
//   bench_storage [SECONDS=10] [THREADS=16]
//
// Prints the sequences per second of each run and the ratios.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/show/pg_show_store.hpp"
#include "tests/support/pg/pg_harness.hpp"

namespace {

using namespace showdial;
using Clock = std::chrono::steady_clock;

constexpr const char* kTtid = "tt0903747";

struct Run {
    double rate = 0;
    long sequences = 0;
    long errors = 0;
};

template <class Step>
Run Measure(int threads, int seconds, Step step) {
    std::atomic<long> done{0}, errors{0};
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            long mine = 0, bad = 0;
            while (Clock::now() < end) {
                if (step())
                    ++mine;
                else
                    ++bad;
            }
            done += mine;
            errors += bad;
        });
    }
    for (auto& t : pool) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return Run{static_cast<double>(done) / elapsed, done.load(), errors.load()};
}

// The same sequence as SQL for pgbench: each statement text as the repository sends it, with
// pgbench variables where the repository binds parameters.
std::string PgbenchScript() {
    auto one = [](std::string_view sql, const std::vector<std::string>& vars) {
        std::string s(sql);
        for (std::size_t i = vars.size(); i >= 1; --i) {
            const std::string param = "$" + std::to_string(i);
            for (auto at = s.find(param); at != std::string::npos; at = s.find(param))
                s.replace(at, param.size(), vars[i - 1]);
        }
        // pgbench reads one statement per ';'-terminated group of lines.
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s + ";\n";
    };
    std::string script;
    script += one(sqlc::kCheckTVShowExists, {":ttid"});
    script += one(sqlc::kGetEpisodes, {":showid"});
    script += one(sqlc::kIncreasePopularity, {":ttid", "1"});
    script += one(sqlc::kTvShowAverageRating, {":showid"});
    script += one(sqlc::kTvShowMedianRating, {":showid"});
    script += one(sqlc::kSeasonAverageRating, {":showid", ":season"});
    script += one(sqlc::kSeasonMedianRating, {":showid", ":season"});
    return script;
}

Run Pgbench(const sd::testing::PgServer& pg, const std::string& db, int threads, int seconds, std::int32_t showID) {
    const std::string dir = pg.dir().string();
    const std::string script = dir + "/page.sql";
    std::ofstream(script) << PgbenchScript();
    const std::string out = dir + "/pgbench.out";
    const std::string cmd = "PGPASSWORD=" + pg.password() + " /usr/lib/postgresql/15/bin/pgbench -n -M prepared -c " +
                            std::to_string(threads) + " -j " + std::to_string(threads) + " -T " +
                            std::to_string(seconds) + " -h " + pg.host() + " -p " + std::to_string(pg.port()) + " -U " +
                            pg.user() + " -D ttid=" + kTtid + " -D showid=" + std::to_string(showID) +
                            " -D season=1 -f " + script + " " + db + " > " + out + " 2>&1";
    const int rc = std::system(cmd.c_str());
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    std::smatch m;
    const std::string s = text.str();
    Run r;
    if (rc != 0 || !std::regex_search(s, m, std::regex(R"(tps = ([0-9.]+) \(without initial connection time\))"))) {
        std::fprintf(stderr, "pgbench failed (status %d):\n%s\n", rc, s.c_str());
        r.errors = 1;
        return r;
    }
    r.rate = std::stod(m[1]);
    if (std::regex_search(s, m, std::regex(R"(number of transactions actually processed: ([0-9]+))"))) {
        r.sequences = std::stol(m[1]);
    }
    if (std::regex_search(s, m, std::regex(R"(number of failed transactions: ([0-9]+))"))) r.errors = std::stol(m[1]);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 16;

    auto& pg = sd::testing::PgServer::Get();
    const auto db = pg.CreateDatabase();
    pg.ExecFile(db.name, SD_SOURCE_DIR "/cmd/database/migrations/001_rating_schema.up.sql");
    pg.ExecFile(db.name, SD_SOURCE_DIR "/cmd/database/migrations/002_episode_sources.up.sql");
    pg.ExecFile(db.name, SD_SOURCE_DIR "/cmd/database/migrations/004_show_facts.up.sql");
    auto pool = platform::pg::Pool::New(db.url + "&pool_max_conns=" + std::to_string(threads));
    if (!pool) {
        std::fprintf(stderr, "pool: %s\n", pool.error().message.c_str());
        return 1;
    }
    show::PgShowStore store(*pool);
    const sqlc::Queries& repo = store.queries();
    const auto ctx = platform::pg::Context::Background();

    std::vector<sqlc::CreateEpisodesParams> eps;
    for (std::int32_t i = 0; i < 250; ++i) {
        const std::int32_t season = 1 + i / 25, number = 1 + i % 25;
        eps.push_back({0,
                       season,
                       number,
                       platform::pg::DbDate{
                           std::chrono::sys_days{std::chrono::year{2008} / 1 / 20} + std::chrono::days{7 * i}, 0, true},
                       "Episode " + std::to_string(i + 1),
                       "A plot of a few words, as the site gives it.",
                       6.0f + static_cast<float>(i % 40) / 10.0f,
                       1000 + i,
                       {},
                       {}});
    }
    auto made = store.Create(ctx, {"Breaking Bad", kTtid, {}}, eps);
    if (!made) {
        std::fprintf(stderr, "store: %s\n", made.error().error.message.c_str());
        return 1;
    }
    const std::int32_t showID = made->show.ID;

    auto sequential = [&] {
        auto show = repo.CheckTVShowExists(ctx, kTtid);
        if (!show) return false;
        auto list = repo.GetEpisodes(ctx, show->ID);
        if (!list || list->size() != 250) return false;
        (void)repo.IncreasePopularity(ctx, kTtid);
        return repo.TvShowAverageRating(ctx, show->ID) && repo.TvShowMedianRating(ctx, show->ID) &&
               repo.SeasonAverageRating(ctx, {show->ID, 1}) && repo.SeasonMedianRating(ctx, {show->ID, 1});
    };
    auto batched = [&] {
        auto show = store.Lookup(ctx, kTtid);
        if (!show || !*show) return false;
        auto page = store.ReadPage(ctx, (*show)->ID);
        const bool added = store.AddPopularity(ctx, kTtid, 1).has_value();
        return added && page && page->episodes.size() == 250 && page->figures.avg && page->figures.median &&
               page->figures.seasons.size() == 10;
    };

    std::printf("storage benchmark: %d threads, %d s for each run, show of 250 episodes\n", threads, seconds);
    std::fflush(stdout);
    // The machine may be shared: the runs take turns in slices, so a change in its load falls on
    // all of them alike. Every slice raises the same row's counter thousands of times; each starts
    // from a freshly rewritten table, so no slice inherits the dead row versions of the one before.
    const int rounds = seconds >= 10 ? 5 : 1;
    const int slice = std::max(1, seconds / rounds);
    auto reset = [&] { pg.Exec(db.name, "vacuum full analyze tv_show"); };
    auto add = [slice](Run& total, const Run& part) {
        total.sequences += part.sequences;
        total.errors += part.errors;
        total.rate += part.rate * slice;
    };
    Run repoRun, bench, pageRun;
    for (int r = 0; r < rounds; ++r) {
        reset();
        add(repoRun, Measure(threads, slice, sequential));
        reset();
        add(bench, Pgbench(pg, db.name, threads, slice, showID));
        reset();
        add(pageRun, Measure(threads, slice, batched));
    }
    for (Run* run : {&repoRun, &bench, &pageRun}) run->rate /= rounds * slice;
    std::printf("repository, one statement at a time : %10.1f sequences/s (%ld done, %ld errors)\n", repoRun.rate,
                repoRun.sequences, repoRun.errors);
    std::printf("repository, page batch (3 trips)    : %10.1f sequences/s (%ld done, %ld errors)\n", pageRun.rate,
                pageRun.sequences, pageRun.errors);
    std::printf("pgbench -M prepared, same SQL       : %10.1f sequences/s (%ld done, %ld errors)\n", bench.rate,
                bench.sequences, bench.errors);
    if (bench.rate > 0) {
        std::printf("ratio repository / pgbench          : %10.2f (goal >= 0.90)\n", repoRun.rate / bench.rate);
        std::printf("ratio page batch / pgbench          : %10.2f\n", pageRun.rate / bench.rate);
    }
    return repoRun.errors == 0 && pageRun.errors == 0 && bench.errors == 0 && bench.rate > 0 ? 0 : 1;
}
