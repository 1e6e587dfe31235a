// The text helpers of the view model: counts, addresses on IMDb, the plot's first sentence.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "internal/showview/view.hpp"

namespace showdial::showview {
namespace {

TEST(FormatCount, GroupsThousands) {
    // The minus sign is no digit to group. The smallest 64-bit value has no positive counterpart
    // in its type, so code that simply negates before grouping would overflow on the last case.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {-45000, "-45,000"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"}};
    for (const auto& [n, want] : cases) EXPECT_EQ(FormatCount(n), want);
}

TEST(SeasonURL, EncodesTheIdentifierAsOnePathSegment) {
    // A slash becomes %2F, so an identifier cannot add path segments; letters, digits and -._~
    // stay as they are.
    const std::pair<std::string, std::string> cases[] = {
        {SeasonURL("tt0903747", 3), "https://www.imdb.com/title/tt0903747/episodes/?season=3"},
        {ShowURL("a/../b?c=\"d\" <e>"), "https://www.imdb.com/title/a%2F..%2Fb%3Fc%3D%22d%22%20%3Ce%3E/"},
        {ShowURL("tt0903747"), "https://www.imdb.com/title/tt0903747/"},
        {EpisodeURL("tt0959621"), "https://www.imdb.com/title/tt0959621/"},
        {EpisodeURL("x y-._~"), "https://www.imdb.com/title/x%20y-._~/"},
        {SeasonURL("a&b", 1), "https://www.imdb.com/title/a%26b/episodes/?season=1"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(FormatFixed, RoundsToTheGivenDecimals) {
    // 8.25 and -1.25 are exact in binary and so are real ties, which go to the even digit: 8.2 and
    // -1.2.
    const std::tuple<double, int, std::string> cases[] = {
        {8.25, 1, "8.2"},  // to nearest, ties to even on the binary value
        {8.26, 1, "8.3"}, {8.5, 2, "8.50"}, {9.0, 0, "9"}, {0.0, 3, "0.000"}, {-1.25, 1, "-1.2"},
    };
    for (const auto& [value, decimals, want] : cases) EXPECT_EQ(FormatFixed(value, decimals), want) << value;
}

TEST(FirstSentence, EndsAtTheFirstStopFollowedByABlankAndCutsLongText) {
    // The stops in "Mr.Smith" and "2.0" have no blank after them and so do not end the sentence.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"  One. Two.", "One."},
        {"Mr.Smith goes. Away", "Mr.Smith goes."},
        {"What? No!", "What?"},
        {"No stop at all", "No stop at all"},
        {"Version 2.0 ships. Then", "Version 2.0 ships."},
    };
    for (const auto& [plot, want] : cases) EXPECT_EQ(FirstSentence(plot), want) << plot;
    // The limit of 50 bytes falls among the c's; the cut goes back to the blank after the 30 a's,
    // which is dropped too.
    const std::string long_text = std::string(30, 'a') + " " + std::string(10, 'b') + "é" + std::string(40, 'c');
    const std::string cut = FirstSentence(long_text, 50);
    EXPECT_EQ(cut, std::string(30, 'a') + "…");  // at the last blank
    // Never inside a character.
    EXPECT_EQ(FirstSentence(std::string(48, 'a') + "éé", 49), std::string(48, 'a') + "…");
}

}  // namespace
}  // namespace showdial::showview
