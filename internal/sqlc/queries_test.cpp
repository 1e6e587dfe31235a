// The named queries against a real server, over the schema of the migration files.
#include "internal/sqlc/queries.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/pg/pool.hpp"
#include "tests/support/pg/pg_harness.hpp"

namespace showdial::sqlc {
namespace {

using namespace std::chrono;

// The statistic is the first and only column, hence dest[0].
constexpr const char* kNullFloat = "can't scan into dest[0]: cannot scan NULL into *float64";

// Builds a finite, non-NULL date: Infinity is 0 and Valid is true.
DbDate Date(int y, unsigned m, unsigned d) { return DbDate{sys_days{year{y} / month{m} / day{d}}, 0, true}; }

// All tests share one database and one pool, and rows are not removed between tests. Each test
// therefore stores shows under its own title ids and limits its checks to them.
class QueriesTest : public ::testing::Test {
protected:
    // Runs once, before the first fixture object exists. The schema has to be complete by then,
    // since the queries name columns such as source and series_rating.
    static void SetUpTestSuite() {
        auto& pg = sd::testing::PgServer::Get();
        db_ = pg.CreateDatabase();
        pg.ExecFile(db_.name, SD_SOURCE_DIR "/cmd/database/migrations/001_rating_schema.up.sql");
        pg.ExecFile(db_.name, SD_SOURCE_DIR "/cmd/database/migrations/002_episode_sources.up.sql");
        pg.ExecFile(db_.name, SD_SOURCE_DIR "/cmd/database/migrations/004_show_facts.up.sql");
        // The suffix starts with '&', so it relies on the harness URL already carrying a query
        // string.
        pool_ = *platform::pg::Pool::New(db_.url + "&pool_max_conns=4");
    }
    // Closes the suite's hold on the pool here rather than at static destruction. By now each
    // fixture, with a q_ that points at the pool, is gone.
    static void TearDownTestSuite() { pool_.reset(); }

    // Stores a show without a source. Because it returns a value it cannot use ASSERT, so a failed
    // insert is recorded and the test goes on with a zero record.
    TvShow NewShow(const std::string& tt, const std::string& name = "Show") {
        auto s = q_.CreateTVShow(ctx_, CreateTVShowParams{name, tt, {}});
        EXPECT_TRUE(s) << s.error().message;
        return s.value_or(TvShow{});
    }
    // Stores an episode named after its number, such as "E10", with 10 votes and neither air year
    // nor title id. Leaving out the date stores NULL.
    Episode AddEpisode(std::int32_t show, std::int32_t season, std::int32_t number, float rating,
                       DbDate released = {}) {
        CreateEpisodesParams p{show, season, number, released, "E" + std::to_string(number), "plot", rating, 10, {}, {}};
        auto e = q_.CreateEpisodes(ctx_, p);
        EXPECT_TRUE(e) << e.error().message;
        return e.value_or(Episode{});
    }
    // Asks the server through the harness instead of the query layer, so a check does not depend
    // on the readers under test. The answer is text, which is why counts are compared with "2".
    std::string Sql(const std::string& sql) { return sd::testing::PgServer::Get().Scalar(db_.name, sql); }

    static inline sd::testing::TestDatabase db_;
    static inline std::shared_ptr<platform::pg::Pool> pool_;
    const Context ctx_ = Context::Background();
    // Initialised for each test, after SetUpTestSuite has filled pool_; dereferencing it earlier
    // would hit an empty pointer.
    Queries q_ = New(*pool_);
};

TEST_F(QueriesTest, CheckTVShowExistsWithoutARow) {
    auto r = q_.CheckTVShowExists(ctx_, "tt0000000");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no rows in result set");
}

TEST_F(QueriesTest, CreateTVShowReturnsTheStoredRowWithDefaults) {
    // Five seconds of slack, on top of rounding down, allow for the server's clock running
    // slightly behind the test's.
    const auto before = floor<seconds>(system_clock::now()) - seconds(5);
    const TvShow s = NewShow("tt0903747", "Breaking Bad");
    EXPECT_GT(s.ID, 0);
    EXPECT_EQ(s.Name, "Breaking Bad");
    EXPECT_EQ(s.TtImdb, "tt0903747");
    EXPECT_EQ(s.Popularity, 0);
    EXPECT_TRUE(s.CreatedAt.Valid);
    EXPECT_EQ(s.CreatedAt.Infinity, 0);
    EXPECT_GE(s.CreatedAt.Time, before);
    EXPECT_EQ(s.CreatedAt, s.UpdatedAt);
    auto found = q_.CheckTVShowExists(ctx_, "tt0903747");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, s);
}

TEST_F(QueriesTest, EpisodesComeBackInSeasonAndEpisodeOrderWithTheirDates) {
    const TvShow s = NewShow("tt1000001");
    // The four kinds of date: finite, NULL, infinity (1) and -infinity (-1).
    const DbDate dates[] = {Date(2008, 1, 20), DbDate{}, DbDate{{}, 1, true}, DbDate{{}, -1, true}};
    // Stored out of order on purpose.
    const Episode e22 = AddEpisode(s.ID, 2, 2, 8.1f, dates[0]);
    const Episode e11 = AddEpisode(s.ID, 1, 1, 9.0f, dates[1]);
    const Episode e21 = AddEpisode(s.ID, 2, 1, 7.5f, dates[2]);
    const Episode e12 = AddEpisode(s.ID, 1, 2, 8.7f, dates[3]);
    // Episode 10 of season 1 shows that the order is numeric; sorted as text it would come before
    // episode 2.
    const Episode e110 = AddEpisode(s.ID, 1, 10, 6.0f);
    auto list = q_.GetEpisodes(ctx_, s.ID);
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(*list, (std::vector<Episode>{e11, e12, e110, e21, e22}));
    // Positions follow the sorted list, not the insertion: 0 is e11 (NULL), 1 is e12 (-infinity),
    // 3 is e21 (infinity) and 4 is e22 (finite).
    EXPECT_EQ((*list)[0].Released, DbDate{});
    EXPECT_EQ((*list)[1].Released.Infinity, -1);
    EXPECT_EQ((*list)[3].Released.Infinity, 1);
    EXPECT_EQ((*list)[4].Released, Date(2008, 1, 20));
    // Exact comparison on purpose: the float must survive the trip to the database and back
    // unchanged.
    EXPECT_EQ((*list)[1].AvgRating, 8.7f);
    // The two NULL dates are those of e11 and e110.
    EXPECT_EQ(Sql("select count(*) from episodes where released is null and tv_show_id = " + std::to_string(s.ID)), "2");
    // string_agg skips NULLs and order by id follows the insertion, so only e22, e21 and e12
    // appear, in that order.
    EXPECT_EQ(Sql("select string_agg(released::text, ',' order by id) from episodes where tv_show_id = " +
                  std::to_string(s.ID)),
              "2008-01-20,infinity,-infinity");
}

TEST_F(QueriesTest, TheSourceTheAirYearAndTheEpisodesOwnIdAreStoredAndReadBack) {
    auto made = q_.CreateTVShow(ctx_, CreateTVShowParams{"Sourced", "tt1000010", "graphql"});
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->Source, "graphql");
    const TvShow plain = NewShow("tt1000011");  // no source: NULL, read as empty
    EXPECT_EQ(plain.Source, "");
    // Checked in SQL because the reader turns NULL and an empty text into the same empty string.
    EXPECT_EQ(Sql("select count(*) from tv_show where source is null and tt_imdb = 'tt1000011'"), "1");
    auto found = q_.CheckTVShowExists(ctx_, "tt1000010");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, *made);

    CreateEpisodesParams known{made->ID, 1, 1, {}, "Year only", "", 7.0f, 3, 1999, "tt5550001"};
    CreateEpisodesParams unknown{made->ID, 1, 2, Date(2000, 1, 2), "Dated", "", 8.0f, 4, std::nullopt, ""};
    auto a = q_.CreateEpisodes(ctx_, known);
    auto b = q_.CreateEpisodes(ctx_, unknown);
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_EQ(a->AirYear, 1999);
    EXPECT_EQ(a->TtImdb, "tt5550001");
    EXPECT_FALSE(a->Released.Valid);
    EXPECT_EQ(b->AirYear, std::nullopt);
    EXPECT_EQ(b->TtImdb, "");
    // Only the second episode lacks both values; the first has 1999 and its own id.
    EXPECT_EQ(Sql("select count(*) from episodes where tt_imdb is null and air_year is null and tv_show_id = " +
                  std::to_string(made->ID)),
              "1");
    auto list = q_.GetEpisodes(ctx_, made->ID);
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(*list, (std::vector<Episode>{*a, *b}));
}

TEST_F(QueriesTest, GetEpisodesOfAShowWithoutEpisodesIsEmpty) {
    const TvShow s = NewShow("tt1000002");
    auto list = q_.GetEpisodes(ctx_, s.ID);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    // A show without episodes must encode as an empty array, not as null.
    EXPECT_EQ(nlohmann::json(*list).dump(), "[]");
}

TEST_F(QueriesTest, StatisticsMeanAndMedian) {
    const TvShow s = NewShow("tt1000003");
    // The rating doubles as the episode number, so 7.0 is stored as episode 7.
    for (float r : {7.0f, 8.0f, 9.0f, 10.0f}) AddEpisode(s.ID, 1, static_cast<std::int32_t>(r), r);
    AddEpisode(s.ID, 2, 1, 5.0f);
    AddEpisode(s.ID, 2, 2, 6.0f);
    AddEpisode(s.ID, 2, 3, 10.0f);

    struct Case {
        const char* what;
        platform::Result<double> got;
        double want;
    };
    // Season 1 holds 7, 8, 9, 10: mean 34 / 4 = 8.5, median (8 + 9) / 2 = 8.5. Season 2 holds 5,
    // 6, 10: mean 21 / 3 = 7, median 6. The show's mean weighs every episode equally, 55 / 7, and
    // is not the mean of the season means, 7.75. Its median is the fourth of the seven sorted
    // values, 8.
    const Case cases[] = {
        {"season 1 mean", q_.SeasonAverageRating(ctx_, {s.ID, 1}), 8.5},
        {"season 1 median", q_.SeasonMedianRating(ctx_, {s.ID, 1}), 8.5},
        {"season 2 mean", q_.SeasonAverageRating(ctx_, {s.ID, 2}), 7.0},
        {"season 2 median", q_.SeasonMedianRating(ctx_, {s.ID, 2}), 6.0},
        {"show mean", q_.TvShowAverageRating(ctx_, s.ID), 55.0 / 7},
        {"show median", q_.TvShowMedianRating(ctx_, s.ID), 8.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.got) << c.got.error().message;
        EXPECT_DOUBLE_EQ(*c.got, c.want);
    }
}

TEST_F(QueriesTest, FourRatingsGiveEightAndAHalfBothWays) {
    const TvShow s = NewShow("tt1000004");
    // Stored unsorted, so the median is right only if the query sorts. A failed query would show
    // up below as -1.
    for (float r : {9.0f, 7.0f, 10.0f, 8.0f}) AddEpisode(s.ID, 1, static_cast<std::int32_t>(r), r);
    EXPECT_EQ(q_.TvShowMedianRating(ctx_, s.ID).value_or(-1), 8.5);
    EXPECT_EQ(q_.TvShowAverageRating(ctx_, s.ID).value_or(-1), 8.5);
}

TEST_F(QueriesTest, StatisticsOverNoEpisodesFailWithTheNullText) {
    const TvShow s = NewShow("tt1000005");
    AddEpisode(s.ID, 1, 1, 8.0f);
    // Three ways to match nothing: a show id far beyond those stored here, season 0 and season 2
    // of a show that has only season 1.
    const platform::Result<double> results[] = {
        q_.TvShowAverageRating(ctx_, s.ID + 1000), q_.TvShowMedianRating(ctx_, s.ID + 1000),
        q_.SeasonAverageRating(ctx_, {s.ID, 0}),   q_.SeasonMedianRating(ctx_, {s.ID, 0}),
        q_.SeasonAverageRating(ctx_, {s.ID, 2}),   q_.SeasonMedianRating(ctx_, {s.ID, 2}),
    };
    for (const auto& r : results) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, kNullFloat);
    }
}

TEST_F(QueriesTest, SeasonRatingsMatchThePerSeasonQueries) {
    const TvShow s = NewShow("tt1000006");
    // The zeros only pad the array: counts limits the inserts to 4, 3 and 1 episodes, so no
    // unrated episode is stored.
    const float ratings[3][4] = {{7.5f, 8.25f, 9.0f, 6.0f}, {8.0f, 8.0f, 9.5f, 0}, {4.0f, 0, 0, 0}};
    const int counts[3] = {4, 3, 1};
    for (int season = 0; season < 3; ++season) {
        for (int e = 0; e < counts[season]; ++e) AddEpisode(s.ID, season, e + 1, ratings[season][e]);
    }
    auto grouped = q_.SeasonRatings(ctx_, s.ID);
    ASSERT_TRUE(grouped) << grouped.error().message;
    ASSERT_EQ(grouped->size(), 3u);
    // Seasons start at 0 here, so a season's number is also its index in the ordered result.
    for (int season = 0; season < 3; ++season) {
        SCOPED_TRACE(season);
        const SeasonRating& r = (*grouped)[static_cast<std::size_t>(season)];
        EXPECT_EQ(r.Season, season);
        EXPECT_EQ(r.AvgRating, q_.SeasonAverageRating(ctx_, {s.ID, season}).value());
        EXPECT_EQ(r.MedianRating, q_.SeasonMedianRating(ctx_, {s.ID, season}).value());
    }
    // Season 0 sorted is 6, 7.5, 8.25, 9, so the median lies halfway between 7.5 and 8.25, at
    // 7.875.
    EXPECT_DOUBLE_EQ((*grouped)[0].MedianRating, (7.5 + 8.25) / 2);
    auto none = q_.SeasonRatings(ctx_, s.ID + 1000);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(QueriesTest, IncreasePopularityRaisesEveryRowOfTheIdAndNothingElse) {
    // Two rows may share a title id, and the update has to reach both.
    const TvShow a = NewShow("tt1000007", "first");
    const TvShow b = NewShow("tt1000007", "second");
    const TvShow other = NewShow("tt1000008");
    ASSERT_TRUE(q_.IncreasePopularity(ctx_, "tt1000007"));
    ASSERT_TRUE(q_.IncreasePopularity(ctx_, "tt1000007"));
    // An id without a show is no error: the update simply changes no row.
    EXPECT_TRUE(q_.IncreasePopularity(ctx_, "tt-none"));
    EXPECT_EQ(Sql("select string_agg(popularity::text, ',' order by id) from tv_show where id in (" +
                  std::to_string(a.ID) + "," + std::to_string(b.ID) + "," + std::to_string(other.ID) + ")"),
              "2,2,0");
    // Covers the whole table: raising the popularity must leave updated_at as it was.
    EXPECT_EQ(Sql("select count(*) from tv_show where updated_at <> created_at"), "0");
    auto found = q_.CheckTVShowExists(ctx_, "tt1000007");
    ASSERT_TRUE(found);
    // The lookup has no order by, so either of the two rows is a correct answer.
    EXPECT_TRUE(found->ID == a.ID || found->ID == b.ID);
}

TEST_F(QueriesTest, RecordsEncodeWithTheirJSONNames) {
    Episode e{7, 3, 1, 2, Date(2008, 1, 27), "Cat's in the Bag...", "plot", 8.7f, 41, {}, {}};
    const nlohmann::json j = e;
    EXPECT_EQ(j.at("id"), 7);
    EXPECT_EQ(j.at("tv_show_id"), 3);
    EXPECT_EQ(j.at("season"), 1);
    EXPECT_EQ(j.at("episode"), 2);
    EXPECT_EQ(j.at("released"), "2008-01-27");
    EXPECT_EQ(j.at("name"), "Cat's in the Bag...");
    EXPECT_EQ(j.at("vote_count"), 41);
    // A default DbDate is not Valid and becomes JSON null, whereas a valid date becomes text.
    e.Released = DbDate{};
    EXPECT_TRUE(nlohmann::json(e).at("released").is_null());
    // Midnight of 28 January 2025 plus ten hours gives 10:00:00Z; without a fraction no decimals
    // are written.
    TvShow s{1, "n", "tt1", 2, DbTimestamp{sys_days{year{2025} / 1 / 28} + hours(10), 0, true}, DbTimestamp{}, {}};
    const nlohmann::json js = s;
    EXPECT_EQ(js.at("created_at"), "2025-01-28T10:00:00Z");
    EXPECT_TRUE(js.at("updated_at").is_null());
    EXPECT_EQ(js.at("tt_imdb"), "tt1");
}

}  // namespace
}  // namespace showdial::sqlc
