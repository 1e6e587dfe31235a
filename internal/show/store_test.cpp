// The store against a real server: transactions, the locked create, the batched page reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "internal/show/pg_show_store.hpp"
#include "internal/sources/params.hpp"
#include "tests/support/pg/pg_harness.hpp"

namespace showdial::show {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Triggers that let a test make one insert fail or take its time.
constexpr const char* kTriggers = R"(
create function test_episode_guard() returns trigger language plpgsql as $$
begin
  if new.name = 'bad' then raise exception 'episode rejected'; end if;
  return new;
end $$;
create trigger test_episode_guard before insert on episodes for each row execute function test_episode_guard();
create function test_show_guard() returns trigger language plpgsql as $$
begin
  if new.name = 'reject' then raise exception 'show rejected'; end if;
  if new.name = 'slow' then perform pg_sleep(0.3); end if;
  return new;
end $$;
create trigger test_show_guard before insert on tv_show for each row execute function test_show_guard();
)";

// Makes a new database with migrations 001, 002 and 004, then adds the triggers, which must come
// last because a trigger can only be created on a table that exists. Tests that rename tables call
// this for a database of their own.
sd::testing::TestDatabase SchemaDatabase() {
    auto& pg = sd::testing::PgServer::Get();
    auto db = pg.CreateDatabase();
    pg.ExecFile(db.name, SD_SOURCE_DIR "/cmd/database/migrations/001_rating_schema.up.sql");
    pg.ExecFile(db.name, SD_SOURCE_DIR "/cmd/database/migrations/002_episode_sources.up.sql");
    pg.ExecFile(db.name, SD_SOURCE_DIR "/cmd/database/migrations/004_show_facts.up.sql");
    pg.Exec(db.name, kTriggers);
    return db;
}

// Builds an episode with 100 votes and leaves the fields a test does not care about empty. The
// show id 999999 is a dummy that Create must replace with the new show's id. An empty name is
// filled in from the numbers: season 1, episode 2 becomes "S1E2".
sqlc::CreateEpisodesParams Ep(std::int32_t season, std::int32_t number, float rating, std::string name = "") {
    if (name.empty()) name = "S" + std::to_string(season) + "E" + std::to_string(number);
    return sqlc::CreateEpisodesParams{999999, season, number, {}, name, "plot", rating, 100, {}, {}};
}

// Shares one database, pool and store among the tests of this suite, so rows committed by one test
// are still there for the next. Each test therefore works with title ids of its own, and counts
// are narrowed by a where clause; a new test needs an unused title id.
class RepositoryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        db_ = SchemaDatabase();
        pool_ = *platform::pg::Pool::New(db_.url + "&pool_max_conns=6");
        repo_ = std::make_shared<PgShowStore>(pool_);
    }
    static void TearDownTestSuite() {
        // The store is let go before the pool it was built on, and both before the static db_ is
        // destroyed at exit.
        repo_.reset();
        pool_.reset();
    }
    // Reads through the test server by database name rather than through pool_, so the checks see
    // what was committed, not the inside of a store's transaction.
    std::string Sql(const std::string& sql) { return sd::testing::PgServer::Get().Scalar(db_.name, sql); }
    std::string Count(const std::string& table, const std::string& where) {
        return Sql("select count(*) from " + table + " where " + where);
    }

    static inline sd::testing::TestDatabase db_;
    static inline std::shared_ptr<platform::pg::Pool> pool_;
    static inline std::shared_ptr<PgShowStore> repo_;
    const Context ctx_ = Context::Background();
};

TEST_F(RepositoryTest, FailingFunctionLeavesNothing) {
    auto st = repo_->execTx(ctx_, [&](sqlc::Queries& q) -> platform::Status {
        auto s = q.CreateTVShow(ctx_, {"Gone", "tt2000001", {}});
        if (!s) return std::unexpected(s.error());
        if (auto e = q.CreateEpisodes(ctx_, {s->ID, 1, 1, {}, "x", "", 7.0f, 1, {}, {}}); !e)
            return std::unexpected(e.error());
        return platform::Fail("function gave up");
    });
    ASSERT_FALSE(st);
    // This message can come back only when both inserts succeeded, so the zero counts below show a
    // rollback and not inserts that never ran.
    EXPECT_EQ(st.error().message, "function gave up");
    EXPECT_EQ(Count("tv_show", "tt_imdb = 'tt2000001'"), "0");
    EXPECT_EQ(Count("episodes", "name = 'x'"), "0");
}

TEST_F(RepositoryTest, SucceedingFunctionCommits) {
    auto st = repo_->execTx(ctx_, [&](sqlc::Queries& q) -> platform::Status {
        auto s = q.CreateTVShow(ctx_, {"Kept", "tt2000002", {}});
        if (!s) return std::unexpected(s.error());
        // An empty Status means success, on which execTx commits. The count below is read outside
        // that transaction, so it would be 0 had the commit not happened.
        return {};
    });
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(Count("tv_show", "tt_imdb = 'tt2000002'"), "1");
}

TEST_F(RepositoryTest, FailingRollbackReportsBothErrors) {
    auto st = repo_->execTx(ctx_, [&](sqlc::Queries& q) -> platform::Status {
        // Ending our own backend makes this statement fail and the rollback after it too.
        auto r = q.db().Exec(ctx_, "select pg_terminate_backend(pg_backend_pid())");
        // The statement's own error goes back to execTx and becomes the "tx err" half of the
        // message; the line after it is reached only if the backend outlived the call.
        if (!r) return std::unexpected(r.error());
        return platform::Fail("connection survived");
    });
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message, StartsWith("tx err: "));
    EXPECT_THAT(st.error().message, HasSubstr(", rb err: "));
    EXPECT_THAT(st.error().message, HasSubstr("rb err: no connection to the server"));
    // The dead connection was not given back for reuse.
    EXPECT_TRUE(pool_->Ping(ctx_));
}

TEST_F(RepositoryTest, CreateStoresShowAndEpisodesUnderTheNewId) {
    // Given out of order on purpose (S1E2, S1E1, S2E1), so that the loop below can tell the order
    // given from season and episode order.
    const std::vector<sqlc::CreateEpisodesParams> eps = {Ep(1, 2, 8.0f), Ep(1, 1, 9.0f), Ep(2, 1, 7.0f)};
    auto r = repo_->Create(ctx_, {"Made", "tt2000003", {}}, eps);
    ASSERT_TRUE(r) << r.error().error.message;
    EXPECT_FALSE(r->existing);
    EXPECT_EQ(r->show.Name, "Made");
    ASSERT_EQ(r->episodes.size(), 3u);
    for (std::size_t i = 0; i < eps.size(); ++i) {
        // Ep put 999999 in this field, so equality here shows that the given value was ignored.
        EXPECT_EQ(r->episodes[i].TvShowID, r->show.ID);
        EXPECT_EQ(r->episodes[i].Name, eps[i].Name);  // in the order given
        EXPECT_GT(r->episodes[i].ID, 0);
    }
    EXPECT_EQ(Count("episodes", "tv_show_id = " + std::to_string(r->show.ID)), "3");
}

// A first sight and a refresh write episodes the same way: every field as given, a missing air
// year taken from the air date, an unknown date and an empty title id stored as NULL.
TEST_F(RepositoryTest, FirstSightAndRefreshStoreEpisodesAlike) {
    using std::chrono::day, std::chrono::month, std::chrono::year;
    // The four episodes cover the air year's cases: taken from the date (2011), given as 2010 and
    // kept although the date says 2011, given as 2030 without a date, and neither, which stays
    // null. The first plot holds quotes, braces and a comma, which have a meaning in PostgreSQL's
    // array syntax and must come back unchanged.
    const std::vector<sources::Episode> found = {
        {1, 1, "Dated", year{2011} / month{4} / day{17}, {}, "Plot \"quoted\" {x}, y", 8.5f, 1001, "tt2100001"},
        {1, 2, "Year given", year{2011} / month{4} / day{24}, 2010, "", 7.25f, 7, ""},
        {2, 1, "Announced", {}, 2030, "", 0.0f, 0, ""},
        {2, 2, "Unknown", {}, {}, "", 0.0f, 0, ""},
    };
    // Columns as text, for each of the found episodes in turn.
    const std::vector<std::vector<std::string>> want = {
        {"Dated", "2011-04-17", "Plot \"quoted\" {x}, y", "8.5", "1001", "2011", "tt2100001"},
        {"Year given", "2011-04-24", "", "7.25", "7", "2010", "null"},
        {"Announced", "null", "", "0", "0", "2030", "null"},
        {"Unknown", "null", "", "0", "0", "null", "null"},
    };
    // Reads the show's episodes back in the order of `found`, whatever order the table holds them
    // in: i from 0 to 3 gives season i / 2 + 1 and episode i % 2 + 1, that is S1E1, S1E2, S2E1,
    // S2E2. Both write paths are compared with `want` through this one reader.
    auto stored = [&](std::int32_t showID) {
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < 4; ++i) {
            const std::string where = " from episodes where tv_show_id = " + std::to_string(showID) +
                                      " and season = " + std::to_string(i / 2 + 1) +
                                      " and episode = " + std::to_string(i % 2 + 1);
            std::vector<std::string> row;
            // coalesce spells NULL out as 'null', so an empty string stored where NULL belongs
            // does not pass for it.
            for (const char* column : {"name", "coalesce(released::text, 'null')", "plot", "avg_rating::text",
                                       "vote_count::text", "coalesce(air_year::text, 'null')",
                                       "coalesce(tt_imdb, 'null')"}) {
                row.push_back(Sql(std::string("select ") + column + where));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    };

    std::vector<sqlc::CreateEpisodesParams> params;
    for (const auto& e : found) params.push_back(sources::ToEpisodeParams(e));
    auto created = repo_->Create(ctx_, {"Alike", "tt2100000", "pages"}, params);
    ASSERT_TRUE(created) << created.error().error.message;
    ASSERT_EQ(created->episodes.size(), 4u);
    EXPECT_EQ(created->episodes[0].AirYear, 2011);  // handed back as stored
    EXPECT_EQ(created->episodes[3].AirYear, std::nullopt);
    EXPECT_EQ(stored(created->show.ID), want);

    // The refresh of another show with the same episodes stores the same rows, on a connection.
    auto other = repo_->Create(ctx_, {"Alike too", "tt2100010", "pages"}, std::vector{Ep(9, 9, 1.0f)});
    ASSERT_TRUE(other);
    auto conn = platform::pg::Conn::Connect(ctx_, db_.url);
    ASSERT_TRUE(conn) << conn.error().message;
    sources::Show refreshed;
    refreshed.title = "Alike again";
    refreshed.source = "graphql";
    refreshed.episodes = found;
    // Replace works on the row with this id and keeps the id, which is why the checks below can
    // still find the show and its new episodes by other->show.ID.
    ASSERT_TRUE(Replace(**conn, ctx_, other->show.ID, refreshed));
    EXPECT_EQ(stored(other->show.ID), want);
    EXPECT_EQ(Count("episodes", "tv_show_id = " + std::to_string(other->show.ID)), "4");  // S9E9 is gone
    EXPECT_EQ(Sql("select name || ' ' || source from tv_show where id = " + std::to_string(other->show.ID)),
              "Alike again graphql");
}

TEST_F(RepositoryTest, ShowFactsAreStoredOnFirstSightAndKeptCurrentByARefresh) {
    // Joins the five columns into one string, with '-' for an unknown one. Without coalesce a
    // single NULL would turn the whole concatenation into NULL. The text ends in "id = ", so the
    // show's id must be appended.
    const std::string facts =
        "select coalesce(start_year::text, '-') || '|' || coalesce(end_year::text, '-') || '|' ||"
        " coalesce(genres, '-') || '|' || coalesce(series_rating::text, '-') || '|' ||"
        " coalesce(series_votes::text, '-') from tv_show where id = ";
    sources::Show found;
    found.title = "Facts";
    found.source = "graphql";
    found.startYear = 2008;
    found.endYear = 2013;
    found.genres = {"Crime", "Drama", "Thriller"};
    found.seriesRating = 9.5f;
    found.seriesVotes = 2'700'000'000LL;  // beyond 32 bits
    auto created = repo_->Create(ctx_, sources::ToTvShowParams(found, "tt2100100"), std::vector{Ep(1, 1, 8.0f)});
    ASSERT_TRUE(created) << created.error().error.message;
    const std::string id = std::to_string(created->show.ID);
    EXPECT_EQ(Sql(facts + id), "2008|2013|Crime,Drama,Thriller|9.5|2700000000");
    EXPECT_EQ(created->show.StartYear, 2008);
    EXPECT_EQ(created->show.EndYear, 2013);
    EXPECT_EQ(created->show.Genres, "Crime,Drama,Thriller");
    EXPECT_EQ(created->show.SeriesRating, 9.5f);
    EXPECT_EQ(created->show.SeriesVotes, 2'700'000'000LL);
    auto looked = repo_->Lookup(ctx_, "tt2100100");
    ASSERT_TRUE(looked && *looked);
    // Compares the whole row, so a column that Create hands back differently from what a later
    // read returns fails here even if it is not checked by name above.
    EXPECT_EQ(**looked, created->show);

    auto conn = platform::pg::Conn::Connect(ctx_, db_.url);
    ASSERT_TRUE(conn) << conn.error().message;
    struct Case {
        const char* what;
        sources::Show refreshed;
        const char* want;
    };
    // Builds a refresh with one fixed episode, so that the cases differ in the show's facts alone.
    // An empty optional or an empty genre list stands for a fact the source does not know.
    auto show = [](std::optional<std::int32_t> from, std::optional<std::int32_t> to, std::vector<std::string> genres,
                   std::optional<float> rating, std::optional<std::int64_t> votes) {
        sources::Show s;
        s.title = "Facts";
        s.source = "pages";
        s.episodes = {{1, 1, "One", {}, {}, "", 8.0f, 10, ""}};
        s.startYear = from;
        s.endYear = to;
        s.genres = std::move(genres);
        s.seriesRating = rating;
        s.seriesVotes = votes;
        return s;
    };
    // The cases run in order on one row, each starting from what the one before it left, so they
    // cannot be reordered: the second expects what the first stored. An unknown end year leaves
    // the stored one alone when the start year is unknown too, but clears it when a start year is
    // given, so in the third case 2014 becomes '-' while genres, rating and votes stay.
    const std::vector<Case> cases = {
        {"new figures replace the stored", show(2008, 2014, {"Drama"}, 9.4f, 2'800'000), "2008|2014|Drama|9.4|2800000"},
        {"a source that knows nothing keeps them", show({}, {}, {}, {}, {}), "2008|2014|Drama|9.4|2800000"},
        {"a start year without an end: running again", show(2008, {}, {}, {}, {}), "2008|-|Drama|9.4|2800000"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Replace(**conn, ctx_, created->show.ID, c.refreshed)) << c.what;
        EXPECT_EQ(Sql(facts + id), c.want) << c.what;
    }
}

TEST(StoredUpdate, ImportedValuesTheConstraintsRefuseAreLeftOutAndTheSwapGoesOn) {
    // Runs on a database of its own: it needs migrations 003 and 005, which SchemaDatabase does
    // not apply, and UpdateStoredShows takes no show id, so other tests' shows would change the
    // counts.
    auto& pg = sd::testing::PgServer::Get();
    auto db = pg.CreateDatabase();
    for (const char* file :
         {"001_rating_schema", "002_episode_sources", "003_datasets", "004_show_facts", "005_datasets_facts"}) {
        pg.ExecFile(db.name, std::string(SD_SOURCE_DIR "/cmd/database/migrations/") + file + ".up.sql");
    }
    // The stored show has S1E1 and two rows that share S1E0. Of the six imported episodes, S1E1 is
    // there to update a stored row and S1E4 to be added, while the other four must change nothing.
    // The series row does the same for the show's facts: start year 0, a NaN rating and -1 votes
    // are to be left out, and the end year 2010 is expected to stay unknown along with the start
    // year.
    pg.Exec(db.name,
            "insert into tv_show (id, name, tt_imdb) values (1, 'Stored', 'tt3000000');"
            "insert into episodes (tv_show_id, season, episode, name, avg_rating, vote_count) values"
            " (1, 1, 1, 'One', 5, 1), (1, 1, 0, 'No number', 5, 1), (1, 1, 0, 'No number either', 5, 1);"
            "insert into imdb_episodes (tconst, parent_tconst, season, episode, title, rating, votes) values"
            " ('tt3000001', 'tt3000000', 1, 1, 'One', 8, 80), ('tt3000002', 'tt3000000', 1, 0, 'Zero', 7, 70),"
            " ('tt3000003', 'tt3000000', 1, 2, 'NaN', 'NaN', 5), ('tt3000004', 'tt3000000', 20000, 1, 'Far', 5, 5),"
            " ('tt3000005', 'tt3000000', 1, 3, 'Three', 6, -1), ('tt3000006', 'tt3000000', 1, 4, 'Four', 6, 60);"
            "insert into imdb_series (tconst, title, title_type, start_year, end_year, rating, votes, search_title,"
            " genres) values ('tt3000000', 'Stored', 'tvSeries', 0, 2010, 'NaN', -1, 'stored', 'Drama')");
    auto conn = platform::pg::Conn::Connect(Context::Background(), db.url);
    ASSERT_TRUE(conn) << conn.error().message;
    auto updated = Rows(**conn).UpdateStoredShows(Context::Background());
    ASSERT_TRUE(updated) << updated.error().message;
    // S1E1 alone: its rating goes from 5 to 8 and it gains the title id tt3000001.
    EXPECT_EQ(updated->episodesUpdated, 1);
    // E4 alone: not the NaN rating, S20000 or -1 votes; the stored E0 rows keep theirs and no id.
    EXPECT_EQ(updated->episodesAdded, 1);
    // Ordering by id last settles the two S1E0 rows, which tie on season and episode; without it
    // the joined string could differ from run to run.
    EXPECT_EQ(pg.Scalar(db.name,
                        "select string_agg(season || 'x' || episode || ' ' || name || ' ' || avg_rating || ' ' ||"
                        " coalesce(tt_imdb, '-'), '|' order by season, episode, id) from episodes"),
              "1x0 No number 5 -|1x0 No number either 5 -|1x1 One 8 tt3000001|1x4 Four 6 tt3000006");
    // Of the series' facts only the genres read; the rest stays unknown rather than break a rule.
    EXPECT_EQ(pg.Scalar(db.name,
                        "select coalesce(start_year::text, '-') || ' ' || coalesce(end_year::text, '-') || ' ' ||"
                        " genres || ' ' || coalesce(series_rating::text, '-') || ' ' ||"
                        " coalesce(series_votes::text, '-') from tv_show"),
              "- - Drama - -");
}

TEST_F(RepositoryTest, CreateWithoutEpisodesStoresTheShowAlone) {
    auto r = repo_->Create(ctx_, {"Alone", "tt2000004", {}}, {});
    ASSERT_TRUE(r);
    // An empty episode list is no error: the show is committed and handed back with no episodes.
    EXPECT_TRUE(r->episodes.empty());
    EXPECT_EQ(Count("tv_show", "tt_imdb = 'tt2000004'"), "1");
}

TEST_F(RepositoryTest, FailingInsertsLeaveNothingAndSayWhichStepFailed) {
    struct Case {
        std::string name, tt;
        std::vector<sqlc::CreateEpisodesParams> eps;
        CreateStep step;
        std::string error;
    };
    // In the first case the trigger refuses the episode named "bad" after the show row has gone
    // in, so the show and the good episodes around it must be undone. In the second the show's own
    // insert is refused, so the step reported is CreateTvShow although episodes were given.
    const Case cases[] = {
        {"Half",
         "tt2000005",
         {Ep(1, 1, 8), Ep(1, 2, 8), Ep(1, 3, 8), Ep(1, 4, 8), Ep(1, 5, 8, "bad"), Ep(1, 6, 8)},
         CreateStep::CreateEpisodes,
         "ERROR: episode rejected (SQLSTATE P0001)"},
        {"reject", "tt2000006", {Ep(1, 1, 8)}, CreateStep::CreateTvShow, "ERROR: show rejected (SQLSTATE P0001)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tt);
        auto r = repo_->Create(ctx_, {c.name, c.tt, {}}, c.eps);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().step, c.step);
        EXPECT_EQ(r.error().error.message, c.error);
        EXPECT_EQ(Count("tv_show", "tt_imdb = '" + c.tt + "'"), "0");
        // A failed Create returns no show id to search by, so this looks for episodes whose show
        // does not exist. It covers the whole table, which works because the other tests leave no
        // such rows either.
        EXPECT_EQ(Count("episodes", "tv_show_id not in (select id from tv_show)"), "0");
    }
    // A later attempt stores the show whole.
    auto again = repo_->Create(ctx_, {"Half", "tt2000005", {}}, std::vector{Ep(1, 1, 8)});
    // Success under the same title id also shows that the failed attempt left no row or lock in
    // the way.
    ASSERT_TRUE(again);
    EXPECT_EQ(Count("tv_show", "tt_imdb = 'tt2000005'"), "1");
}

TEST_F(RepositoryTest, ConcurrentCreatesOfOneIdStoreOneShow) {
    // Each caller has a pool of its own, as separate processes would.
    auto otherPool = *platform::pg::Pool::New(db_.url + "&pool_max_conns=2");
    PgShowStore other(otherPool);
    const std::vector<sqlc::CreateEpisodesParams> eps = {Ep(1, 1, 8.5f), Ep(1, 2, 9.5f)};
    // Both threads call Create at about the same moment and either may win, so the checks below
    // compare the two results instead of naming a winner.
    std::barrier start(2);
    // Both results start as errors, so one that was never assigned fails its assertion instead of
    // passing as an empty show.
    std::expected<CreatedShow, CreateError> a = std::unexpected(CreateError{}), b = a;
    // "slow" holds the first insert for a while, so the second caller arrives inside it.
    std::thread ta([&] {
        start.arrive_and_wait();
        a = repo_->Create(ctx_, {"slow", "tt2000007", {}}, eps);
    });
    std::thread tb([&] {
        start.arrive_and_wait();
        b = other.Create(ctx_, {"slow", "tt2000007", {}}, eps);
    });
    ta.join();
    tb.join();
    ASSERT_TRUE(a) << a.error().error.message;
    ASSERT_TRUE(b) << b.error().error.message;
    EXPECT_EQ(Count("tv_show", "tt_imdb = 'tt2000007'"), "1");
    // One caller stored the show and the other found it there: if both had `existing` false it
    // would have been stored twice, and if both had it true neither would have stored it.
    EXPECT_NE(a->existing, b->existing);
    EXPECT_EQ(a->show, b->show);
    // The caller that stored the show gets its episodes in the order given, the other as stored.
    // Both orders are S1E1, S1E2 here, so the lists can be compared directly; input in another
    // order could break this check.
    EXPECT_EQ(a->episodes, b->episodes);
    EXPECT_EQ(a->episodes.size(), 2u);
}

TEST_F(RepositoryTest, StoredPageReadsEverythingAndPopularityAddsItsCount) {
    auto made = repo_->Create(ctx_, {"Paged", "tt2000008", {}},
                                          std::vector{Ep(2, 1, 6.0f), Ep(1, 2, 8.0f), Ep(1, 1, 7.0f), Ep(2, 2, 10.0f)});
    ASSERT_TRUE(made);
    const sqlc::TvShow show = made->show;
    auto page = repo_->ReadPage(ctx_, show.ID);
    ASSERT_TRUE(page) << page.error().message;
    // The batched read must give the same rows in the same order as the plain query, although the
    // episodes went in unsorted, S2E1 first.
    EXPECT_EQ(page->episodes, repo_->queries().GetEpisodes(ctx_, show.ID).value());
    ASSERT_EQ(page->episodes.size(), 4u);
    EXPECT_EQ(page->episodes[0].Name, "S1E1");
    ASSERT_TRUE(page->figures.avg);
    // (6 + 8 + 7 + 10) / 4 = 31 / 4 = 7.75.
    EXPECT_DOUBLE_EQ(*page->figures.avg, 7.75);
    ASSERT_TRUE(page->figures.median);
    // Sorted, the ratings are 6, 7, 8, 10; with an even count the median is the mean of the middle
    // two, (7 + 8) / 2 = 7.5.
    EXPECT_DOUBLE_EQ(*page->figures.median, 7.5);
    // With two ratings a season's average and median are the same number: (7 + 8) / 2 = 7.5 for
    // season 1 and (6 + 10) / 2 = 8 for season 2.
    EXPECT_EQ(page->figures.seasons, (std::vector<sqlc::SeasonRating>{{1, 7.5, 7.5}, {2, 8.0, 8.0}}));
    EXPECT_EQ(Sql("select popularity from tv_show where id = " + std::to_string(show.ID)), "0");
    ASSERT_TRUE(repo_->AddPopularity(ctx_, show.TtImdb, 1));
    ASSERT_TRUE(repo_->AddPopularity(ctx_, show.TtImdb, 5));
    // 0 + 1 + 5 = 6: the calls add up, where overwriting would leave 5.
    EXPECT_EQ(Sql("select popularity from tv_show where id = " + std::to_string(show.ID)), "6");

    auto figures = repo_->ReadFigures(ctx_, show.ID);
    ASSERT_TRUE(figures) << figures.error().message;
    // Both ways of reading must agree; the popularity added in between has no part in the figures.
    EXPECT_EQ(*figures, page->figures);
}

TEST_F(RepositoryTest, FiguresCountRatedEpisodesOnly) {
    // Rating 0 is an episode not rated yet: season 2 has none rated, so it has no figure.
    auto made = repo_->Create(ctx_, {"Partly", "tt2000011", {}},
                                          std::vector{Ep(1, 1, 6.0f), Ep(1, 2, 0.0f), Ep(1, 3, 9.0f), Ep(2, 1, 0.0f)});
    ASSERT_TRUE(made);
    auto figures = repo_->ReadFigures(ctx_, made->show.ID);
    ASSERT_TRUE(figures) << figures.error().message;
    // (6 + 9) / 2 = 7.5 over the two rated episodes. Counting the zeros would give an average of
    // 15 / 4 = 3.75 and a median of (0 + 6) / 2 = 3.
    EXPECT_EQ(figures->avg, 7.5);
    EXPECT_EQ(figures->median, 7.5);
    EXPECT_EQ(figures->seasons, (std::vector<sqlc::SeasonRating>{{1, 7.5, 7.5}}));

    auto none = repo_->Create(ctx_, {"Unrated", "tt2000012", {}}, std::vector{Ep(1, 1, 0.0f)});
    ASSERT_TRUE(none);
    auto empty = repo_->ReadFigures(ctx_, none->show.ID);
    ASSERT_TRUE(empty) << empty.error().message;
    // A default Figures has no average, no median and no seasons, so a show without ratings must
    // not come out with an average of 0.
    EXPECT_EQ(*empty, Figures{});
}

TEST_F(RepositoryTest, LookupTellsNoRowFromADatabaseError) {
    auto missing = repo_->Lookup(ctx_, "tt2000013");
    ASSERT_TRUE(missing) << missing.error().message;
    // The outer result is a success and the optional inside it is empty. Callers have to check
    // both levels, as the later `found && *found` does.
    EXPECT_FALSE(*missing);
    auto made = repo_->Create(ctx_, {"Found", "tt2000013", {}}, {});
    ASSERT_TRUE(made);
    auto found = repo_->Lookup(ctx_, "tt2000013");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, made->show);
}

TEST(RepositoryFailures, ALookupThatFailsIsAnErrorNeverNotStored) {
    // A database of its own, because renaming tv_show in the shared one would break the other
    // tests.
    const auto db = SchemaDatabase();
    auto pool = *platform::pg::Pool::New(db.url + "&pool_max_conns=2");
    PgShowStore repo(pool);
    // The rename makes the query fail while the server and the connection still work. The caller
    // must see an error here, since nullopt would say that the show is not stored.
    sd::testing::PgServer::Get().Exec(db.name, "alter table tv_show rename to tv_show_elsewhere");
    auto failed = repo.Lookup(Context::Background(), "tt2000014");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "ERROR: relation \"tv_show\" does not exist (SQLSTATE 42P01)");
}

TEST_F(RepositoryTest, StoredPageOfAShowWithoutEpisodes) {
    auto made = repo_->Create(ctx_, {"Empty", "tt2000009", {}}, {});
    ASSERT_TRUE(made);
    // A stored show without episodes is still a page that reads successfully, with empty lists and
    // absent figures rather than zeros or an error.
    auto page = repo_->ReadPage(ctx_, made->show.ID);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_TRUE(page->episodes.empty());
    EXPECT_FALSE(page->figures.avg);
    EXPECT_FALSE(page->figures.median);
    EXPECT_TRUE(page->figures.seasons.empty());
}

TEST(RepositoryFailures, FailedEpisodeReadIsAnError) {
    const auto db = SchemaDatabase();
    auto& pg = sd::testing::PgServer::Get();
    auto pool = *platform::pg::Pool::New(db.url + "&pool_max_conns=2");
    PgShowStore repo(pool);
    const Context ctx = Context::Background();
    auto made = repo.Create(ctx, {"Broken", "tt2000010", {}}, std::vector{Ep(1, 1, 8.0f)});
    ASSERT_TRUE(made);
    // Renamed only after the show was stored, so ReadPage gets a real id and what fails is the
    // reading of episodes. An empty page here would be indistinguishable from a show that has
    // none.
    pg.Exec(db.name, "alter table episodes rename to episodes_elsewhere");
    auto page = repo.ReadPage(ctx, made->show.ID);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, "ERROR: relation \"episodes\" does not exist (SQLSTATE 42P01)");
}

}  // namespace
}  // namespace showdial::show
