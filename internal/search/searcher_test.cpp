// Search against a real PostgreSQL with a small series table written as the importer writes it,
// and against the fake suggestion endpoint for a database that has no datasets.
#include "internal/search/searcher.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "internal/search/suggest.hpp"
#include "platform/pg/pool.hpp"
#include "tests/support/datasets/series_fixture.hpp"
#include "tests/support/fakesite/suggestions.hpp"
#include "tests/support/pg/pg_harness.hpp"

namespace showdial::search {
namespace {

using sdtest::SeriesRow;

// Each row is there for a rule the searches below check: a film, an accent, quotes, a percent
// sign, unknown years and votes, and two shows with one title told apart by votes. The expected
// lists name every match in order, so another title containing "bad" or "office" changes them.
std::vector<SeriesRow> Fixture() {
    return {
        {"tt0903747", "Breaking Bad", "tvSeries", 2008, 2013, 2300000},
        {"tt1000001", "Bad Sisters", "tvSeries", 2022, std::nullopt, 90000},
        {"tt1000002", "Sinbad", "tvSeries", 2012, 2012, 5000},
        {"tt1000003", "El Camino: A Breaking Bad Movie", "tvMovie", 2019, std::nullopt, 300000},
        {"tt7134908", "Élite", "tvSeries", 2018, 2024, 100000},
        {"tt0386676", "The Office", "tvSeries", 2005, 2013, 700000},
        {"tt0290978", "The Office", "tvSeries", 2001, 2003, 180000},
        {"tt1000004", "Office Ladies", "tvMiniSeries", 2020, 2020, 2000},
        {"tt1000005", "Stories of \"Kaiju\" Island", "tvSeries", 1999, 2000, 1200},
        {"tt1000006", "Quiet Years", "tvMiniSeries", std::nullopt, std::nullopt, std::nullopt},
        {"tt1000007", "B%d Company", "tvSeries", 2010, 2011, 10},
    };
}

// The three databases are created once and shared by the whole suite, so a test that deletes,
// renames or adds rows makes its own. site_ is an ordinary member and googletest builds a new
// fixture object for each test, so its request log starts empty every time.
class SearcherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto& pg = sd::testing::PgServer::Get();
        withData_ = new sd::testing::TestDatabase(pg.CreateDatabase());
        pg.Exec(withData_->name, sdtest::kSeriesTableDdl);
        pg.Exec(withData_->name, sdtest::InsertSeries(Fixture()));
        // Gives the planner statistics for the new rows now rather than whenever autovacuum gets
        // to them.
        pg.Exec(withData_->name, "analyze imdb_series");
        empty_ = new sd::testing::TestDatabase(pg.CreateDatabase());
        pg.Exec(empty_->name, sdtest::kSeriesTableDdl);
        // This one gets no series table, while the one above has the table without rows. Find must
        // fall through to the endpoint for both.
        missing_ = new sd::testing::TestDatabase(pg.CreateDatabase());
    }
    static void TearDownTestSuite() {
        delete withData_;
        delete empty_;
        delete missing_;
    }

    Searcher Make(const sd::testing::TestDatabase& db, Config config = {}) { return Make(db.url, config); }
    // Opening the pool is expected to succeed even where no server listens, which the test on port
    // 1 relies on: there the failure has to come from the search, not from here.
    Searcher Make(const std::string& url, Config config = {}) {
        auto pool = platform::pg::Pool::New(url);
        EXPECT_TRUE(pool) << pool.error().message;
        return Make(*pool, config);
    }
    // The other overloads end here. The endpoint settings are written over whatever the caller
    // passed, so a test can choose limits and timeouts but its suggestion requests go through
    // site_.
    Searcher Make(std::shared_ptr<platform::pg::Pool> pool, Config config) {
        config.suggest.urlTemplate = fakesite::kSuggestTemplate;
        config.suggest.proxy = platform::crawl::ProxySettings{site_.ProxyUrl(), site_.ProxyUrl(), ""};
        config.suggest.timeout = std::chrono::milliseconds(2000);
        // Searcher holds atomics and mutexes and can be neither copied nor moved. Returning the
        // temporary directly builds it in the caller's variable; naming it as a local first would
        // not compile.
        return Searcher(std::move(pool), config);
    }

    // Keeps the order of the hits, so comparing the result checks the ranking as well as the
    // matches.
    static std::vector<std::string> Ids(const Hits& hits) {
        std::vector<std::string> ids;
        for (const Series& s : hits.series) ids.push_back(s.ttid);
        return ids;
    }

    static inline sd::testing::TestDatabase* withData_ = nullptr;
    static inline sd::testing::TestDatabase* empty_ = nullptr;
    static inline sd::testing::TestDatabase* missing_ = nullptr;
    fakesite::FakeSite site_;
};

TEST_F(SearcherTest, MatchesWordsInAnyOrderWithoutCaseOrAccentsBestMatchThenVotes) {
    // One searcher serves all the cases, so its memory of recent answers is in play: "BREAKING
    // BAD" lower-cases to the key of the case before it and is answered without SQL, while "bad
    // breaking" has a key of its own and is searched.
    Searcher searcher = Make(*withData_);
    struct Case {
        std::string typed;
        std::vector<std::string> ids;
    };
    // "bad" shows the ranking: 2300000 votes, then 90000, then Sinbad with 5000, where the letters
    // only end a word. "si" finds Sisters and Sinbad because it starts a word in each, and "ad"
    // finds nothing although Bad contains it, while the longer "inbad" may match inside a word.
    const Case cases[] = {
        {"breaking bad", {"tt0903747"}},  // the movie of the same name is no series
        {"BREAKING BAD", {"tt0903747"}},
        {"bad breaking", {"tt0903747"}},
        {"break", {"tt0903747"}},
        {"breaking ba", {"tt0903747"}},
        {"elite", {"tt7134908"}},
        {"ÉLITE", {"tt7134908"}},
        {"élite", {"tt7134908"}},
        {"Elité", {"tt7134908"}},
        // Exact titles first (by votes), then titles where every word starts a word.
        {"the office", {"tt0386676", "tt0290978"}},
        {"office", {"tt0386676", "tt0290978", "tt1000004"}},
        // Exact titles first, then by votes.
        {"bad", {"tt0903747", "tt1000001", "tt1000002"}},
        {"sinbad", {"tt1000002"}},
        {"inbad", {"tt1000002"}},
        // Two letters: the start of a word.
        {"si", {"tt1000001", "tt1000002"}},
        {"ad", {}},
        {"\"kaiju\"", {"tt1000005"}},
        {"kaiju island", {"tt1000005"}},
        {"quiet years", {"tt1000006"}},
        // LIKE's wildcards are plain characters here.
        {"b_d", {}},
        {"b%d", {"tt1000007"}},
        {"b%", {"tt1000007"}},
        {"nothing like this", {}},
    };
    for (const Case& c : cases) {
        auto hits = searcher.Find(ParseQuery(c.typed));
        // Stops the test on an error, since hits is dereferenced below; the checks after it let
        // the remaining cases run.
        ASSERT_TRUE(hits) << c.typed << ": " << hits.error().message;
        // Holds for the empty lists too. Find falls back when the datasets give no vector at all,
        // not when the vector is empty, so "b_d" is answered with no hits and goes no further.
        EXPECT_EQ(hits->origin, Origin::Datasets) << c.typed;
        EXPECT_EQ(Ids(*hits), c.ids) << c.typed;
    }
    EXPECT_TRUE(site_.Requests().empty()) << "imported datasets never ask the remote";
}

TEST_F(SearcherTest, HitsCarryYearsAndVotesAndNullsForTheUnknown) {
    Searcher searcher = Make(*withData_);
    auto hits = searcher.Find(ParseQuery("breaking bad"));
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->series.size(), 1u);
    EXPECT_EQ(hits->series[0], (Series{"tt0903747", "Breaking Bad", 2008, 2013, 2300000}));
    hits = searcher.Find(ParseQuery("quiet"));
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->series.size(), 1u);
    // The comparison is memberwise on optionals, so an unknown year or vote count turned into 0
    // would fail here.
    EXPECT_EQ(hits->series[0], (Series{"tt1000006", "Quiet Years", std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(SearcherTest, AtMostTwentyHits) {
    auto& pg = sd::testing::PgServer::Get();
    const auto db = pg.CreateDatabase();
    pg.Exec(db.name, sdtest::kSeriesTableDdl);
    std::vector<SeriesRow> rows;
    // Thirty matches against a limit of twenty. Starting at 10 keeps the suffix at two digits, so
    // the ids run from tt2000010 to tt2000039 at one length.
    for (int i = 0; i < 30; ++i)
        rows.push_back(
            {"tt20000" + std::to_string(10 + i), "Many Show " + std::to_string(i), "tvSeries", 2000, 2001, i});
    pg.Exec(db.name, sdtest::InsertSeries(rows));
    Searcher searcher = Make(db);
    auto hits = searcher.Find(ParseQuery("many show"));
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->series.size(), kMaxHits);
}

TEST_F(SearcherTest, WithoutImportedDatasetsTheSuggestionEndpointAnswersOncePerHour) {
    // Of the four entries two are kept: the film and the person are dropped. "2008-2013" gives
    // both years, and "2009-" leaves the end year empty.
    fakesite::ServeSuggestions(
        site_, "breaking%20bad",
        {{"tt0903747", "Breaking Bad", "TV series", "tvSeries", 2008, "2008-2013"},
         {"tt9999991", "El Camino", "feature", "movie", 2019, ""},
         {"nm0186505", "Bryan Cranston", "", "", std::nullopt, ""},
         {"tt9999992", "Breaking Bad: Minisodes", "TV mini-series", "tvMiniSeries", 2009, "2009-"}});
    for (const auto* db : {empty_, missing_}) {
        // A new searcher for each database means a new cache, so four searches make two requests.
        Searcher searcher = Make(*db);
        for (int i = 0; i < 2; ++i) {
            // The doubled space and the capitals still ask for breaking%20bad. On the second pass
            // the database is asked again, because only datasets answers go into recent_; the hits
            // then come from cache_.
            auto hits = searcher.Find(ParseQuery("Breaking  BAD"));
            ASSERT_TRUE(hits) << hits.error().message;
            EXPECT_EQ(hits->origin, Origin::Suggestions);
            ASSERT_EQ(hits->series.size(), 2u);
            EXPECT_EQ(hits->series[0], (Series{"tt0903747", "Breaking Bad", 2008, 2013, std::nullopt}));
            EXPECT_EQ(hits->series[1],
                      (Series{"tt9999992", "Breaking Bad: Minisodes", 2009, std::nullopt, std::nullopt}));
        }
    }
    // One request per searcher: the second answer came from its cache.
    EXPECT_EQ(site_.RequestedUrls(), (std::vector<std::string>{fakesite::SuggestionUrl("breaking%20bad"),
                                                               fakesite::SuggestionUrl("breaking%20bad")}));
}

TEST_F(SearcherTest, WhenNeitherCanAnswerTheSearchFails) {
    fakesite::Page blocked;
    blocked.status = 403;
    blocked.body = "<html>captcha</html>";
    fakesite::ServeSuggestions(site_, "lost", {}, blocked);
    Searcher searcher = Make(*missing_);
    auto hits = searcher.Find(ParseQuery("lost"));
    ASSERT_FALSE(hits);
    // Whether the datasets failed or were merely absent, Find's error carries the endpoint's own
    // message, so the status shows in it.
    EXPECT_NE(hits.error().message.find("403"), std::string::npos) << hits.error().message;
    // A failure is not kept: the next search asks again.
    EXPECT_FALSE(searcher.Find(ParseQuery("lost")));
    EXPECT_EQ(site_.Requests().size(), 2u);
}

TEST_F(SearcherTest, AQueryWithNoLetterOrDigitIsAnsweredWithoutTheDatabaseOrTheRemote) {
    // Nothing listens on this port: any statement would fail, and so would the whole search.
    Searcher searcher = Make("postgres://nobody@127.0.0.1:1/none?sslmode=disable&connect_timeout=1");
    for (const char* typed : {"%%", "__", ".*", "😀😀", "!!!", "« — »"}) {
        const Query q = ParseQuery(typed);
        // Makes sure the empty answer below comes from the check for letters and digits: a query
        // of another kind would also get empty hits, one step earlier in Find.
        ASSERT_EQ(q.kind, QueryKind::Words) << typed;
        auto hits = searcher.Find(q);
        ASSERT_TRUE(hits) << typed << ": " << hits.error().message;
        EXPECT_TRUE(hits->series.empty()) << typed;
        EXPECT_FALSE(hits->refused) << typed;
    }
    EXPECT_TRUE(site_.Requests().empty());
    // A query with a letter does reach the database (and here fails with it).
    EXPECT_FALSE(searcher.Find(ParseQuery("%d")));
}

// A series table whose every row takes `seconds` to read, as a query no index serves would.
sd::testing::TestDatabase SlowSeries(double seconds) {
    auto& pg = sd::testing::PgServer::Get();
    auto db = pg.CreateDatabase();
    pg.Exec(db.name, sdtest::kSeriesTableDdl);
    pg.Exec(db.name, sdtest::InsertSeries(Fixture()));
    // The view created below takes over the table's name, so the search runs its usual SQL and
    // meets the slow column without knowing.
    pg.Exec(db.name, "alter table imdb_series rename to series_rows");
    // With no volatility given, PostgreSQL treats the function as volatile and does not reuse one
    // call's result for other rows. An index on the stored column cannot serve the computed one
    // either.
    pg.Exec(db.name, "create function slow(t text) returns text language plpgsql as $$ begin perform pg_sleep(" +
                         std::to_string(seconds) + "); return t; end $$");
    pg.Exec(db.name,
            "create view imdb_series as select tconst, title, title_type, start_year, end_year, rating, votes, "
            "slow(search_title) as search_title from series_rows");
    return db;
}

TEST_F(SearcherTest, ASlowSearchIsCutOffAtItsStatementTimeoutAndNotSentToTheRemote) {
    const auto db = SlowSeries(0.2);
    Config config;
    // At 0.2 s a row, the second row already passes this limit. Find's own deadline is 500 ms
    // longer, 800 ms here, so the server's cancellation is due first.
    config.statementTimeout = std::chrono::milliseconds(300);
    // One connection, so the statement after the search runs where the search ran.
    auto pool = platform::pg::Pool::New(db.url + (db.url.find('?') == std::string::npos ? "?" : "&") + "pool_max_conns=1");
    ASSERT_TRUE(pool) << pool.error().message;
    Searcher searcher = Make(*pool, config);
    auto hits = searcher.Find(ParseQuery("breaking bad"));
    ASSERT_FALSE(hits);
    EXPECT_EQ(hits.error().code, platform::Code::deadline) << hits.error().message;
    EXPECT_TRUE(site_.Requests().empty()) << "a slow search is no reason to ask the remote";
    // The limit was the statement's own: the connection's next statement has none.
    std::string timeout;
    ASSERT_TRUE((*pool)->QueryRow(platform::pg::Context::WithTimeout(std::chrono::seconds(5)), "show statement_timeout")
                    .Scan(&timeout));
    // Zero is PostgreSQL's value for no limit. A reading of 300ms would mean the search had set
    // its timeout for the whole session and left it on a pooled connection.
    EXPECT_EQ(timeout, "0");
}

TEST_F(SearcherTest, BeyondItsShareOfConnectionsASearchIsRefusedAtOnce) {
    // Eleven rows at 0.05 s each keep the first search busy for about half a second, long enough
    // for the second to arrive meanwhile.
    const auto db = SlowSeries(0.05);
    Config config;
    config.maxRunning = 1;
    // Far above the time the first search needs: were it cut off, its place would be free and the
    // second search admitted.
    config.statementTimeout = std::chrono::milliseconds(10000);
    Searcher searcher = Make(db, config);
    // Only this search's hold on the single place matters, so its result is dropped. The loop
    // below waits until the place is taken; without it the second search could get there first.
    std::thread first([&] { (void)searcher.Find(ParseQuery("breaking bad")); });
    while (searcher.Running() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto second = searcher.Find(ParseQuery("the office"));
    // Joined before the assertions: a failing ASSERT returns at once, and destroying a thread that
    // is still joinable ends the process.
    first.join();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(second->refused);
    EXPECT_TRUE(second->series.empty());
    // Both tickets gave back what they added: the refused one in its constructor, the admitted one
    // in its destructor.
    EXPECT_EQ(searcher.Running(), 0u);
    EXPECT_TRUE(site_.Requests().empty());
}

TEST_F(SearcherTest, IdenticalQueriesAreAnsweredFromRecentResults) {
    auto& pg = sd::testing::PgServer::Get();
    // A database of its own, because a row is deleted below.
    const auto db = pg.CreateDatabase();
    pg.Exec(db.name, sdtest::kSeriesTableDdl);
    pg.Exec(db.name, sdtest::InsertSeries(Fixture()));
    Searcher searcher = Make(db);
    auto first = searcher.Find(ParseQuery("Breaking Bad"));
    ASSERT_TRUE(first);
    ASSERT_EQ(Ids(*first), (std::vector<std::string>{"tt0903747"}));
    // The rows are gone, but the same query (in any ASCII case) is answered from memory.
    pg.Exec(db.name, "delete from imdb_series where tconst = 'tt0903747'");
    auto again = searcher.Find(ParseQuery("breaking  BAD"));
    ASSERT_TRUE(again);
    EXPECT_EQ(Ids(*again), Ids(*first));
    EXPECT_EQ(again->origin, Origin::Datasets);
    // Another query is asked of the database.
    auto other = searcher.Find(ParseQuery("breaking"));
    ASSERT_TRUE(other);
    // The film still has the word in its title but is no series, so nothing is left to find. The
    // answer stays with the datasets because the table still holds other rows.
    EXPECT_TRUE(other->series.empty());
}

TEST_F(SearcherTest, TheEndpointsQueryIsOneLowerCasedEncodedSegment) {
    // The slash becomes %2F, so it cannot split the path, and é becomes its two UTF-8 bytes,
    // %C3%A9. Lower-casing touches the query but not the escapes, whose hex digits stay upper
    // case.
    EXPECT_EQ(SuggestUrl(fakesite::kSuggestTemplate, "Law & Order/SVU é"),
              "http://v3.sg.media-imdb.com/suggestion/x/law%20%26%20order%2Fsvu%20%C3%A9.json");
    EXPECT_EQ(SuggestUrl(kDefaultSuggestUrl, "Lost"), "https://v3.sg.media-imdb.com/suggestion/x/lost.json");
}

}  // namespace
}  // namespace showdial::search
