/*
 * Checks the vote total and the season maps on small hand-made rows, comparing the maps as dumped
 * text so that key order and number form count too.
 */
#include "internal/showview/figures.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace showdial::showview {
namespace {

std::vector<sqlc::Episode> WithVotes(std::initializer_list<std::int32_t> votes) {
    std::vector<sqlc::Episode> list;
    for (auto v : votes) {
        sqlc::Episode e{};
        e.VoteCount = v;
        list.push_back(e);
    }
    return list;
}

TEST(TotalVoteCount, SumsAndHoldsAtTheLimitInsteadOfWrapping) {
    const auto max = std::numeric_limits<std::int32_t>::max();
    struct Case {
        std::vector<sqlc::Episode> episodes;
        std::int32_t want;
    };
    // Clamping after every addition would turn the last row into max - 10, because the 5 would be
    // lost before the 10 is taken off.
    const Case cases[] = {
        {WithVotes({}), 0},
        {WithVotes({31234, 0, 7900}), 39134},
        {WithVotes({max, 1}), max},
        {WithVotes({max, 5, -10}), max - 5},  // only the final sum is held, not each step
    };
    for (const auto& c : cases) EXPECT_EQ(TotalVoteCount(c.episodes), c.want);
}

TEST(SeasonFigureMaps, KeysEverySeasonByItsNumber) {
    const std::vector<sqlc::SeasonRating> rows{{0, 6.5, 6.5}, {1, 8.25, 8.3}, {10, 9.0, 9.1}};
    const auto maps = SeasonFigureMaps(rows);
    // nlohmann::json sorts object keys as text, so "10" would come before a "2".
    EXPECT_EQ(maps.avg.dump(), R"({"0":6.5,"1":8.25,"10":9.0})");
    EXPECT_EQ(maps.median.dump(), R"({"0":6.5,"1":8.3,"10":9.1})");
    EXPECT_EQ(SeasonFigureMaps({}).avg.dump(), "{}");
}

}  // namespace
}  // namespace showdial::showview
