// The heatmap of the show page's view model: season columns, episode-number rows, averages.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/showview/test_episodes.hpp"
#include "internal/showview/view.hpp"

namespace showdial::showview {
namespace {

using namespace test;

// The code ("S2.E3") of the table row a cell points at; "" for an empty cell.
std::string CodeOf(const nlohmann::json& view, const nlohmann::json& cell) {
    const std::string ref = cell.value("ref", "");
    if (ref.empty()) return "";
    for (const auto& row : view["rows"]) {
        if (row["ref"] == ref) return row["code"].get<std::string>();
    }
    ADD_FAILURE() << "no row " << ref;
    return "?";
}

// Row label -> the codes of its cells ("" for an empty cell), season by season.
std::map<std::string, std::vector<std::string>> Grid(const nlohmann::json& view) {
    std::map<std::string, std::vector<std::string>> grid;
    for (const auto& row : view["heatmap"]["rows"]) {
        auto& cells = grid[row["label"].get<std::string>()];
        for (const auto& cell : row["cells"]) cells.push_back(CodeOf(view, cell));
    }
    return grid;
}

TEST(BuildTvShowView, HeatmapHasSeasonColumnsEmptyCellsForUnratedAndAverages) {
    const std::vector<sqlc::Episode> list{Ep(1, 1, 1, 8.0f), Ep(2, 1, 2, 0.0f, 0), Ep(3, 1, 3, 9.0f),
                                          Ep(4, 2, 1, 7.0f)};
    const auto view = BuildTvShowView(Show(), list);
    const auto& hm = view["heatmap"];
    ASSERT_EQ(hm["seasons"].size(), 2u);
    EXPECT_EQ(hm["seasons"][0]["label"], "S1");
    EXPECT_EQ(hm["seasons"][1]["url"], "/tvshow?ttid=tt0903747&season=2");  // the season's own view
    ASSERT_EQ(hm["rows"].size(), 3u);
    EXPECT_EQ(hm["rows"][0]["cells"][0]["r"], "8.0");
    EXPECT_EQ(hm["rows"][0]["cells"][0]["c"], "c80");
    EXPECT_EQ(CodeOf(view, hm["rows"][0]["cells"][0]), "S1.E1");
    const auto& unrated = hm["rows"][1]["cells"][0];
    EXPECT_FALSE(unrated.contains("r"));  // drawn empty, never as 0
    EXPECT_FALSE(unrated.contains("c"));
    EXPECT_EQ(CodeOf(view, unrated), "S1.E2");
    EXPECT_TRUE(hm["rows"][1]["cells"][1].empty());  // season 2 has one episode only
    // Season 1's average leaves the unrated episode out: (8 + 9) / 2.
    EXPECT_EQ(hm["averages"][0]["r"], "8.5");
    EXPECT_EQ(hm["averages"][0]["c"], "c85");
    EXPECT_EQ(hm["averages"][1]["r"], "7.0");
}

TEST(BuildTvShowView, HeatmapCellsSitInTheirEpisodeNumbersRow) {
    // Season 1 lacks E2, season 2 has two episodes numbered 3 and one without a number.
    const std::vector<sqlc::Episode> list{Ep(1, 1, 1, 8.0f), Ep(2, 1, 3, 0.0f, 0), Ep(3, 2, 1, 7.0f), Ep(4, 2, 2, 7.5f),
                                          Ep(5, 2, 3, 7.1f), Ep(6, 2, 3, 7.2f),    Ep(7, 2, 0, 6.0f)};
    const auto view = BuildTvShowView(Show(), list);
    const auto grid = Grid(view);
    using Row = std::vector<std::string>;
    EXPECT_EQ(grid.at("E1"), (Row{"S1.E1", "S2.E1"}));
    EXPECT_EQ(grid.at("E2"), (Row{"", "S2.E2"}));  // missing number: an empty cell, not E3 moved up
    EXPECT_EQ(grid.at("E3"), (Row{"S1.E3", "S2.E3"}));
    ASSERT_EQ(view["heatmap"]["rows"].size(), 5u);
    // Unknown and repeated numbers go to trailing rows, in air order.
    EXPECT_EQ(view["heatmap"]["rows"][3]["label"], "E?");
    EXPECT_EQ(CodeOf(view, view["heatmap"]["rows"][3]["cells"][1]), "S2.E0");
    EXPECT_EQ(CodeOf(view, view["heatmap"]["rows"][4]["cells"][1]), "S2.E3");
    EXPECT_TRUE(view["heatmap"]["rows"][4]["cells"][0].empty());
    // The unrated S1.E3 is a cell without a rating.
    const auto& unrated = view["heatmap"]["rows"][2]["cells"][0];
    EXPECT_FALSE(unrated.contains("r"));
    EXPECT_EQ(CodeOf(view, unrated), "S1.E3");

    // A stray large number does not make hundreds of empty rows.
    const std::vector<sqlc::Episode> stray{Ep(1, 1, 1, 8.0f), Ep(2, 1, 2, 8.0f), Ep(3, 1, 900, 8.0f)};
    const auto rows = BuildTvShowView(Show(), stray)["heatmap"]["rows"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2]["label"], "E900");
}

TEST(BuildTvShowView, EpisodesWithoutASeasonAreAColumnAfterTheNumberedSeasonsAndLastInTheChart) {
    const std::vector<sqlc::Episode> list{Ep(1, 0, 1, 6.0f), Ep(2, 0, 2, 6.5f), Ep(3, 1, 1, 8.0f), Ep(4, 2, 1, 7.0f)};
    const auto view = BuildTvShowView(Show(), list);
    const auto& seasons = view["heatmap"]["seasons"];
    ASSERT_EQ(seasons.size(), 3u);
    EXPECT_EQ(seasons[0]["label"], "S1");
    EXPECT_EQ(seasons[1]["label"], "S2");
    EXPECT_EQ(seasons[2]["label"], "?");
    EXPECT_EQ(seasons[2]["url"], "/tvshow?ttid=tt0903747&season=0");
    EXPECT_EQ(Grid(view).at("E2"), (std::vector<std::string>{"", "", "S?.E2"}));
    const auto& chart = view["chart"]["seasons"];
    ASSERT_EQ(chart.size(), 3u);
    EXPECT_EQ(chart[2]["label"], "?");
    EXPECT_EQ(chart[2]["name"], "Episodes without a season");
    EXPECT_GT(D(chart[2]["band_x"]), D(chart[1]["band_x"]));
}

TEST(BuildTvShowView, AShowOfThousandsOfEpisodesGetsBlocksOfEpisodeNumbersAndALightTable) {
    std::vector<sqlc::Episode> list;
    for (int s = 1; s <= 8; ++s) {
        for (int e = 1; e <= 250; ++e) list.push_back(Ep(s * 1000 + e, s, e, e <= 10 ? 9.0f : 7.0f));
    }
    const auto view = BuildTvShowView(Show(), list);
    const auto& hm = view["heatmap"];
    EXPECT_TRUE(hm["blocks"].get<bool>());
    // 250 numbers in blocks of 10 (25 rows, within the 30 a block heatmap holds).
    ASSERT_EQ(hm["rows"].size(), 25u);
    EXPECT_EQ(hm["rows"][0]["label"], "E1–10");
    EXPECT_EQ(hm["rows"][24]["label"], "E241–250");
    const auto& first = hm["rows"][0]["cells"][2];
    EXPECT_EQ(first["r"], "9.0");
    EXPECT_EQ(first["url"], "/tvshow?ttid=tt0903747&season=3");
    EXPECT_EQ(first["block"], "Season 3, episodes 1–10: average 9.00");
    EXPECT_EQ(hm["rows"][1]["cells"][0]["r"], "7.0");
    // Every episode is still in the table, without plot or link: the season views carry those.
    ASSERT_EQ(view["rows"].size(), 2000u);
    EXPECT_FALSE(view["rows"][0].contains("plot"));
    EXPECT_FALSE(view["rows"][0].contains("url"));
    EXPECT_FALSE(view["with_plots"].get<bool>());
    // A thousand episodes are still drawn one cell each.
    list.resize(1000);
    EXPECT_FALSE(BuildTvShowView(Show(), list)["heatmap"].contains("blocks"));
}

TEST(BuildTvShowView, AThresholdMarksTheCellsAtOrAboveIt) {
    const std::vector<sqlc::Episode> list{Ep(1, 1, 1, 7.9f), Ep(2, 1, 2, 8.0f), Ep(3, 1, 3, 9.1f)};
    ViewOptions options;
    options.good = 8.0;
    const auto view = BuildTvShowView(Show(), list, {}, options);
    const auto& rows = view["heatmap"]["rows"];
    EXPECT_FALSE(rows[0]["cells"][0]["good"].get<bool>());
    EXPECT_TRUE(rows[1]["cells"][0]["good"].get<bool>());
    EXPECT_TRUE(rows[2]["cells"][0]["good"].get<bool>());
    EXPECT_FALSE(BuildTvShowView(Show(), list)["heatmap"]["rows"][2]["cells"][0]["good"].get<bool>());
}

}  // namespace
}  // namespace showdial::showview
