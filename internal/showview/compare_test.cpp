// The compare page's model: headline figures, seasons side by side, a failed show in its place,
// the chart's marks on one axis in both modes, the addresses, and the JSON form.
#include "internal/showview/compare.hpp"

#include <gtest/gtest.h>

#include <set>

#include "internal/showview/test_episodes.hpp"

namespace showdial::showview {
namespace {

using test::D;
using test::Ep;

struct Fixture {
    sqlc::TvShow a{1, "Alpha", "tt0000001", 0, {}, {}, "pages"};
    sqlc::TvShow b{2, "Beta", "tt0000002", 0, {}, {}, "pages"};
    // Alpha: two seasons of three (season 2 better); Beta: three seasons, one episode unrated.
    std::vector<sqlc::Episode> aEps{Ep(1, 1, 1, 7.0f, 10), Ep(2, 1, 2, 7.5f, 20), Ep(3, 1, 3, 8.0f, 30),
                                    Ep(4, 2, 1, 8.5f, 40), Ep(5, 2, 2, 9.0f, 50), Ep(6, 2, 3, 9.5f, 60)};
    std::vector<sqlc::Episode> bEps{Ep(7, 1, 1, 6.0f, 1), Ep(8, 1, 2, 0.0f, 0), Ep(9, 2, 1, 6.5f, 2),
                                    Ep(10, 3, 1, 5.5f, 3), Ep(11, 3, 2, 5.0f, 4)};
    std::vector<sqlc::SeasonRating> aSeasons{{1, 7.5, 7.5}, {2, 9.0, 9.0}};
    std::vector<sqlc::SeasonRating> bSeasons{{1, 6.0, 6.0}, {2, 6.5, 6.5}, {3, 5.26, 5.26}};

    Fixture() {
        a.SeriesRating = 8.9f;
        a.SeriesVotes = 1234;
        // Beta's last season aired in 2014, known by year only for its last episode.
        bEps[3].Released.Time = std::chrono::sys_days{std::chrono::year{2014} / 3 / 1};
        bEps[4].Released.Valid = false;
        bEps[4].AirYear = 2015;
    }
    std::vector<CompareEntry> Entries(bool withMissing = false) const {
        std::vector<CompareEntry> out;
        out.push_back({"tt0000001", &a, aEps, 8.26, 8.26, aSeasons, "", ""});
        if (withMissing) out.push_back({"tt0000009", nullptr, {}, {}, {}, {}, "not_found", "Not found."});
        out.push_back({"tt0000002", &b, bEps, 5.75, 5.75, bSeasons, "", ""});
        return out;
    }
};

TEST(CompareFigures, YearsSeasonsVotesAndTheBestAndWorstSeason) {
    const Fixture f;
    const auto entries = f.Entries();
    const CompareFigures a = FiguresOf(entries[0]);
    EXPECT_EQ(a.startYear, 2010);
    EXPECT_EQ(a.endYear, 2010);
    EXPECT_EQ(a.episodes, 6);
    EXPECT_EQ(a.seasons, 2);
    EXPECT_EQ(a.votes, 210);
    ASSERT_TRUE(a.best && a.worst);
    EXPECT_EQ(a.best->Season, 2);
    EXPECT_EQ(a.worst->Season, 1);
    const CompareFigures b = FiguresOf(entries[1]);
    EXPECT_EQ(b.startYear, 2010);
    EXPECT_EQ(b.endYear, 2015);  // from the air year alone
    EXPECT_EQ(b.seasons, 3);
    EXPECT_EQ(b.votes, 10);
    EXPECT_EQ(b.best->Season, 2);
    EXPECT_EQ(b.worst->Season, 3);
    EXPECT_EQ(YearsText(2010, 2015), "2010–2015");
    EXPECT_EQ(YearsText(2010, 2010), "2010");
    EXPECT_EQ(YearsText(std::nullopt, 2010), "");
    EXPECT_EQ(YearsText(2019, std::nullopt, true), "2019–");
    // The show's own years win over its episodes'; no end year is a show still running.
    sqlc::TvShow own = f.b;
    own.StartYear = 2009;
    CompareEntry withFacts = entries[1];
    withFacts.show = &own;
    const CompareFigures facts = FiguresOf(withFacts);
    EXPECT_EQ(facts.startYear, 2009);
    EXPECT_TRUE(facts.running);
    EXPECT_EQ(YearsText(facts.startYear, facts.endYear, facts.running), "2009–");
    EXPECT_FALSE(facts.seriesRating);
}

TEST(CompareView, HeadlineAndSeasonsSideBySideWithAFailedShowInItsPlace) {
    const Fixture f;
    const auto entries = f.Entries(true);
    const nlohmann::json v = BuildCompareView(entries, CompareBy::Position);
    ASSERT_EQ(v["shows"].size(), 3u);
    EXPECT_EQ(v["shows"][0]["name"], "Alpha");
    EXPECT_EQ(v["shows"][1]["name"], "tt0000009");
    EXPECT_EQ(v["shows"][1]["ok"], false);
    EXPECT_EQ(v["shows"][1]["reason"], "Not found.");
    EXPECT_EQ(v["shows"][2]["url"], "/tvshow?ttid=tt0000002");
    EXPECT_EQ(v["title"], "Alpha, tt0000009 and Beta");
    // Each show its own colour class and shape.
    std::set<std::string> classes, keys;
    for (const auto& s : v["shows"]) classes.insert(s["cls"]), keys.insert(s["key"]);
    EXPECT_EQ(classes.size(), 3u);
    EXPECT_EQ(keys.size(), 3u);

    struct Row {
        std::string label;
        std::vector<std::string> cells;
    };
    const Row rows[] = {
        {"Years", {"2010", "—", "2010–2015"}},     {"Episodes", {"6", "—", "5"}},
        {"Seasons", {"2", "—", "3"}},              {"Average", {"8.3", "—", "5.8"}},
        {"Median", {"8.3", "—", "5.8"}},           {"Votes", {"210", "—", "10"}},
        {"Series rating", {"8.9 (1,234 votes)", "—", "—"}},
        {"Best season", {"S2 (9.0)", "—", "S2 (6.5)"}}, {"Worst season", {"S1 (7.5)", "—", "S3 (5.3)"}},
    };
    ASSERT_EQ(v["headline"].size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(v["headline"][i]["label"], rows[i].label);
        EXPECT_EQ(v["headline"][i]["cells"], nlohmann::json(rows[i].cells)) << rows[i].label;
    }

    // Season n beside season n; a show without that season shows a dash.
    ASSERT_EQ(v["seasons"].size(), 3u);
    auto cell = [&](int season, int show) { return v["seasons"][season - 1]["cells"][show]; };
    EXPECT_EQ(cell(1, 0)["text"], "7.5");
    EXPECT_EQ(cell(1, 0)["mark"], "worst");
    EXPECT_EQ(cell(2, 0)["mark"], "best");
    EXPECT_EQ(cell(3, 0)["text"], "—");
    EXPECT_EQ(cell(2, 1)["text"], "—");
    EXPECT_EQ(cell(3, 2)["text"], "5.3");
    EXPECT_EQ(cell(3, 2)["mark"], "worst");

    // Three shows: each can be removed, leaving the others in order.
    EXPECT_EQ(v["shows"][1]["remove_url"], "/compare?ttid=tt0000001&ttid=tt0000002");
    EXPECT_EQ(v["can_add"], true);
    const nlohmann::json two = BuildCompareView(f.Entries(false), CompareBy::Season);
    EXPECT_FALSE(two["shows"][0].contains("remove_url"));
    EXPECT_EQ(two["by"], "season");
    EXPECT_EQ(two["url_position"], "/compare?ttid=tt0000001&ttid=tt0000002");
    EXPECT_EQ(two["url_season"], "/compare?ttid=tt0000001&ttid=tt0000002&by=season");
}

TEST(CompareChart, ShowsOfDifferentLengthLineUpByPositionAndBySeason) {
    const Fixture f;
    const auto entries = f.Entries(true);
    const nlohmann::json chart = BuildCompareView(entries, CompareBy::Position)["chart"];
    const double left = D(chart["left"]), right = D(chart["right"]);
    const double top = D(chart["top"]), bottom = D(chart["bottom"]);
    ASSERT_EQ(chart["shows"].size(), 3u);
    const auto& a = chart["shows"][0];
    const auto& missing = chart["shows"][1];
    const auto& b = chart["shows"][2];
    // One mark per rated episode; the unrated one is left out but keeps its place in the run.
    ASSERT_EQ(a["position"].size(), 6u);
    ASSERT_EQ(b["position"].size(), 4u);
    EXPECT_TRUE(missing["position"].empty());
    // First and last episode of each run at 0 and 100 %, whatever its length.
    EXPECT_DOUBLE_EQ(D(a["position"][0]["x"]), left);
    EXPECT_DOUBLE_EQ(D(b["position"][0]["x"]), left);
    EXPECT_DOUBLE_EQ(D(a["position"][5]["x"]), right);
    EXPECT_DOUBLE_EQ(D(b["position"][3]["x"]), right);
    EXPECT_NEAR(D(b["position"][1]["x"]), left + (right - left) * 2 / 4, 0.11);  // third of five
    // One rating axis: a higher rating is higher on the chart, every mark inside the plot.
    EXPECT_LT(D(a["position"][5]["y"]), D(a["position"][0]["y"]));
    for (const auto& s : chart["shows"]) {
        for (const char* mode : {"position", "season"}) {
            for (const auto& m : s[mode]) {
                EXPECT_GE(D(m["x"]), left);
                EXPECT_LE(D(m["x"]), right);
                EXPECT_GE(D(m["y"]), top);
                EXPECT_LE(D(m["y"]), bottom);
            }
        }
    }
    // Same rating, same height, across shows.
    const nlohmann::json same = BuildCompareView(entries, CompareBy::Position)["chart"];
    EXPECT_EQ(a["position"][0]["y"], same["shows"][0]["position"][0]["y"]);
    // A trend per season with two rated episodes: Alpha 2, Beta 1 (season 3).
    EXPECT_EQ(a["position_trends"].size(), 2u);
    EXPECT_EQ(b["position_trends"].size(), 1u);
    // By season: season n of every show at one x, joined into a line.
    ASSERT_EQ(a["season"].size(), 2u);
    ASSERT_EQ(b["season"].size(), 3u);
    EXPECT_EQ(a["season"][0]["x"], b["season"][0]["x"]);
    EXPECT_EQ(a["season"][1]["x"], b["season"][1]["x"]);
    EXPECT_DOUBLE_EQ(D(b["season"][2]["x"]), right);
    EXPECT_FALSE(a["season_line"].get<std::string>().empty());
    EXPECT_EQ(chart["season_labels"].size(), 3u);
    EXPECT_EQ(chart["position_labels"].size(), 5u);
}

TEST(CompareJson, FiguresOfEachShowAndTheReasonOfAFailedOne) {
    const Fixture f;
    const auto entries = f.Entries(true);
    const nlohmann::json j = CompareJson(entries, CompareBy::Position);
    ASSERT_EQ(j["shows"].size(), 3u);
    const auto& a = j["shows"][0];
    EXPECT_EQ(a["status"], "ok");
    EXPECT_EQ(a["name"], "Alpha");
    EXPECT_DOUBLE_EQ(a["avg_rating"].get<double>(), 8.26);
    EXPECT_EQ(a["total_votes"], 210);
    EXPECT_EQ(a["episodes"], 6);
    EXPECT_EQ(a["seasons"], 2);
    EXPECT_EQ(a["start_year"], 2010);
    EXPECT_EQ(a["season_ratings"].size(), 2u);
    EXPECT_EQ(a["best_season"]["season"], 2);
    EXPECT_NEAR(a["series_rating"].get<double>(), 8.9, 1e-6);
    EXPECT_EQ(a["series_votes"], 1234);
    EXPECT_EQ(a["running"], false);
    EXPECT_TRUE(j["shows"][2]["series_rating"].is_null());
    EXPECT_EQ(j["shows"][1], (nlohmann::json{{"ttid", "tt0000009"},
                                             {"url", "/tvshow?ttid=tt0000009"},
                                             {"status", "not_found"},
                                             {"reason", "Not found."}}));
    EXPECT_EQ(j["shows"][2]["worst_season"]["season"], 3);
    EXPECT_EQ(j["shows"][2]["end_year"], 2015);
}

}  // namespace
}  // namespace showdial::showview
