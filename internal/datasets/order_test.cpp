// The import does not depend on the files' row order. The fixture is a sample of the real files in
// their published order: ids sorted as text, so eight-digit ids come between seven-digit ones
// (tt11280740 before tt1232244). Every numbered episode of a series must take its title and year
// from its basics row, every rating must reach its title, and the same rows in number order or
// shuffled must give the very same tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "internal/datasets/importer.hpp"
#include "tests/support/fakesite/datasets.hpp"
#include "tests/support/gunzip/gunzip.hpp"
#include "tests/support/pg/pg_harness.hpp"

namespace showdial::datasets {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = SD_SOURCE_DIR "/tests/fixtures/datasets-text-order";

std::string ReadGz(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return showdial::testing::Gunzip(s.str());
}

fakesite::DatasetFiles Fixture() {
    return {ReadGz(kFixture / kBasicsFile), ReadGz(kFixture / kEpisodesFile), ReadGz(kFixture / kRatingsFile)};
}

// Reordered keeps the header first and puts the rows in the order `order` gives them.
std::string Reordered(const std::string& text, const std::function<void(std::vector<std::string>&)>& order) {
    std::vector<std::string> rows;
    std::istringstream in(text);
    std::string header, line;
    std::getline(in, header);
    while (std::getline(in, line)) rows.push_back(line);
    order(rows);
    std::string out = header + "\n";
    for (const auto& r : rows) out += r + "\n";
    return out;
}

std::uint64_t IdNumber(const std::string& row) { return std::stoull(row.substr(2, row.find('\t') - 2)); }

// Tables is both imported tables as text, row by row in id order.
std::string Tables(const sd::testing::TestDatabase& db) {
    auto& pg = sd::testing::PgServer::Get();
    return pg.Scalar(db.name, "SELECT string_agg(s::text, E'\\n' ORDER BY tconst) FROM imdb_series s") + "\n" +
           pg.Scalar(db.name, "SELECT string_agg(e::text, E'\\n' ORDER BY tconst) FROM imdb_episodes e");
}

class OrderTest : public ::testing::Test {
protected:
    std::string Import(const fakesite::DatasetFiles& files, const std::string& name) {
        auto db = sd::testing::PgServer::Get().CreateMigratedDatabase();
        const fs::path dir = fs::temp_directory_path() / ("sd-order-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fakesite::WriteDatasets(dir, files);
        ImportOptions options;
        options.dataSource = db.url;
        options.fromDir = dir;
        auto report = RunImport(options);
        fs::remove_all(dir);
        EXPECT_TRUE(report) << name << ": " << report.error().message;
        if (!report) return "";
        EXPECT_EQ(report->outcome, ImportOutcome::Imported) << name;
        last_ = *report;
        const std::string tables = Tables(db);
        db_ = std::move(db);
        return tables;
    }
    std::string Q(const std::string& sql) { return sd::testing::PgServer::Get().Scalar(db_.name, sql); }

    sd::testing::TestDatabase db_;
    ImportReport last_;
};

TEST_F(OrderTest, TextOrderedIdsOfMixedLengthKeepEveryTitle) {
    const auto files = Fixture();
    ASSERT_NE(files.basics.find("tt11280740"), std::string::npos);
    ASSERT_LT(files.basics.find("tt11280740"), files.basics.find("tt1232244"));  // the real order
    ASSERT_FALSE(Import(files, "text").empty());
    EXPECT_EQ(last_.series, 3);
    EXPECT_EQ(last_.episodes, 15);
    EXPECT_EQ(last_.ratings, 12);  // two series and ten episodes are rated; Carmencita is no series

    // Each of the 15 episodes carries the title and year of its basics row.
    EXPECT_EQ(Q("SELECT count(*) FROM imdb_episodes WHERE title IS NULL OR start_year IS NULL"), "0");
    EXPECT_EQ(Q("SELECT parent_tconst || ' S' || season || 'E' || episode || ' ' || title || ' ' || start_year || "
                "' ' || rating || ' ' || votes FROM imdb_episodes WHERE tconst = 'tt2301451'"),
              "tt0903747 S5E14 Ozymandias 2013 10 509006");
    EXPECT_EQ(Q("SELECT string_agg(title, '|' ORDER BY season, episode) FROM imdb_episodes "
                "WHERE parent_tconst = 'tt11280740'"),
              "Good News About Hell|Half Loop|In Perpetuity|The You You Are|The Grim Barbarity of Optics and Design");
    EXPECT_EQ(Q("SELECT string_agg(title, '|' ORDER BY season, episode) FROM imdb_episodes "
                "WHERE parent_tconst = 'tt0903747'"),
              "Pilot|Cat's in the Bag...|Seven Thirty-Seven|Ozymandias");
    EXPECT_EQ(Q("SELECT count(*) FROM imdb_episodes WHERE parent_tconst = 'tt1520211' AND rating IS NOT NULL"), "6");
    // The series keep their years, genres and their own rating.
    EXPECT_EQ(Q("SELECT string_agg(tconst || ' ' || start_year || '-' || coalesce(end_year::text, '') || ' ' || "
                "genres || ' ' || coalesce(rating::text, '-') || ' ' || coalesce(votes::text, '-'), '|' "
                "ORDER BY tconst) FROM imdb_series"),
              "tt0903747 2008-2013 Crime,Drama,Thriller 9.5 2683831|"
              "tt11280740 2022- Drama,Mystery,Sci-Fi - -|"
              "tt1520211 2010-2022 Drama,Horror,Thriller 8.1 1154688");
}

TEST_F(OrderTest, NumberOrderAndShuffledRowsGiveIdenticalTables) {
    const auto files = Fixture();
    const std::string published = Import(files, "published");
    ASSERT_FALSE(published.empty());

    auto byNumber = [](std::vector<std::string>& rows) {
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return IdNumber(a) < IdNumber(b); });
    };
    auto reversed = [](std::vector<std::string>& rows) { std::reverse(rows.begin(), rows.end()); };
    struct Case {
        std::string name;
        std::function<void(std::vector<std::string>&)> basics, episodes, ratings;
    };
    std::vector<Case> cases = {
        {"number order", byNumber, byNumber, byNumber},
        {"reversed", reversed, reversed, reversed},
        {"episodes reversed only", [](auto&) {}, reversed, [](auto&) {}},
    };
    for (unsigned seed = 1; seed <= 4; ++seed) {
        auto shuffle = [seed](std::vector<std::string>& rows) {
            std::mt19937 rng(seed);
            std::shuffle(rows.begin(), rows.end(), rng);
        };
        cases.push_back({"shuffled " + std::to_string(seed), shuffle, shuffle, shuffle});
    }
    for (const Case& c : cases) {
        fakesite::DatasetFiles other{Reordered(files.basics, c.basics), Reordered(files.episodes, c.episodes),
                                     Reordered(files.ratings, c.ratings)};
        EXPECT_TRUE(other.basics != files.basics || other.episodes != files.episodes) << c.name;
        EXPECT_EQ(Import(other, "case"), published) << c.name;
    }
}

}  // namespace
}  // namespace showdial::datasets
