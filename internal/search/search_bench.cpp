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
#include "tests/support/datasets/series_fixture.hpp"
#include "tests/support/pg/pg_harness.hpp"

namespace {

constexpr const char* kFill = R"SQL(
with words as (
    select array['the','of','and','a','in','love','life','night','city','house','family','war','world','star',
        'game','blue','dark','little','big','new','last','first','black','white','red','green','gold','fire',
        'water','king','queen','girl','boy','man','woman','doctor','police','school','street','road','river',
        'island','mountain','sea','sky','sun','moon','time','day','dream','secret','lost','found','wild','dead',
        'living','good','bad','wrong','right','high','low','young','old','summer','winter','spring','autumn',
        'show','story','stories','tales','adventures','chronicles','files','club','team','crew','squad',
        'academy','hospital','station','hotel','kitchen','garden','farm','ranch','castle','palace','empire',
        'kingdom','republic','nation','border','line','zone','point','edge','heart','soul','mind','blood',
        'bone','shadow','light','storm','rain','snow','ice','stone','steel','glass','paper','silver','iron',
        'angel','devil','ghost','monster','hero','legend','myth','magic','science','space','planet','galaxy',
        'ocean','desert','forest','jungle','valley','village','town','country','state','capital','metro',
        'café','élite','señor','noël','über','naïve','crème','façade','château','piñata','jalapeño','déjà',
        'brothers','sisters','friends','neighbors','strangers','lovers','hunters','riders','runners','kids',
        'detective','agent','spy','soldier','pilot','captain','chef','judge','lawyer','nurse','teacher',
        'breaking','falling','rising','running','burning','shining','crossing','hiding','waiting','talking',
        'morning','evening','midnight','weekend','holiday','party','wedding','funeral','birthday','reunion',
        'mystery','crime','murder','justice','truth','lies','money','power','glory','honor','fortune','luck',
        'north','south','east','west','central','upper','lower','inner','outer','grand','royal','common',
        'one','two','three','seven','ten','hundred','thousand','million','zero','double','triple','half'] as w
)
insert into imdb_series (tconst, title, title_type, start_year, end_year, votes, search_title)
select 'tt' || lpad((20000000 + i)::text, 8, '0'), t,
       case when i % 5 = 0 then 'tvMiniSeries' else 'tvSeries' end,
       1950 + i % 75, case when i % 3 = 0 then null else 1950 + i % 75 + i % 7 end,
       case when i % 4 = 0 then null else ((i::bigint * 7919) % 200000)::int end, lower(unaccent(t))
from (
    select i, initcap(w[1 + (i * 31) % n] || ' ' || w[1 + (i * 17 + 5) % n] ||
                      case when i % 3 > 0 then ' ' || w[1 + (i * 7 + 11) % n] else '' end ||
                      case when i % 5 = 1 then ' ' || w[1 + (i * 13 + 3) % n] else '' end) as t
    from words, lateral (select array_length(w, 1) as n) len, generate_series(1, 320000) as i
) titles
)SQL";

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
    auto& pg = sd::testing::PgServer::Get();
    const auto db = pg.CreateDatabase();
    pg.Exec(db.name, sdtest::kSeriesTableDdl);
    pg.Exec(db.name, kFill);
    pg.Exec(db.name, sdtest::InsertSeries({{"tt0903747", "Breaking Bad", "tvSeries", 2008, 2013, 2300000},
                                           {"tt0944947", "Game of Thrones", "tvSeries", 2011, 2019, 2400000},
                                           {"tt0386676", "The Office", "tvSeries", 2005, 2013, 700000},
                                           {"tt7134908", "Élite", "tvSeries", 2018, 2024, 100000}}));
    pg.Exec(db.name, "vacuum analyze imdb_series");
    std::printf("series: %s\n", pg.Scalar(db.name, "select count(*) from imdb_series").c_str());

    auto pool = platform::pg::Pool::New(db.url);
    if (!pool) {
        std::fprintf(stderr, "pool: %s\n", pool.error().message.c_str());
        return 1;
    }
    const platform::pg::Context ctx = platform::pg::Context::Background();
    const char* queries[] = {"breaking bad", "bad breaking", "elite",  "the office", "game of thr",      "star",
                             "th",           "xyzzy plugh",  "winter", "ab",         "midnight hospital"};
    constexpr int kRuns = 60;
    for (const char* text : queries) {
        const auto q = showdial::search::ParseQuery(text);
        std::vector<double> times;
        std::size_t hits = 0;
        for (int i = 0; i < kRuns; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            auto r = showdial::search::SearchDatasets(**pool, ctx, q.text, q.words, std::chrono::milliseconds(5000));
            times.push_back(Ms(std::chrono::steady_clock::now() - t0));
            if (!r || !*r) {
                std::fprintf(stderr, "%s: %s\n", text, r ? "no datasets" : r.error().message.c_str());
                return 1;
            }
            hits = (*r)->size();
        }
        std::sort(times.begin(), times.end());
        std::printf("%-20s hits %2zu  median %7.2f ms  slowest %7.2f ms\n", text, hits, times[kRuns / 2], times.back());
    }
    for (const char* words : {"'{breaking,bad}'", "'{th}'"}) {
        std::printf("\nplan for %s:\n", words);
        const bool shortWord = std::string(words) == "'{th}'";
        std::string sql(shortWord ? showdial::search::kSearchSeriesShort : showdial::search::kSearchSeries);
        const std::string longest = std::string(words) == "'{th}'" ? "'th'" : "'breaking'";
        const std::string whole = std::string(words) == "'{th}'" ? "'th'" : "'breaking bad'";
        for (auto [from, to] : {std::pair<std::string, std::string>{"$1", longest}, {"$2", words}, {"$3", whole}}) {
            for (auto at = sql.find(from); at != std::string::npos; at = sql.find(from)) sql.replace(at, 2, to);
        }
        for (const auto& row : pg.Query(db.name, "explain (analyze, buffers, costs off) " + sql)) {
            std::printf("  %s\n", row[0].value_or("").c_str());
        }
    }
    return 0;
}
