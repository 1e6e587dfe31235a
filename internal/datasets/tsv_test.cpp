// Row splitting, id reading and COPY escaping, where a wrong byte corrupts every later row.
#include "internal/datasets/tsv.hpp"

#include <gtest/gtest.h>

#include <array>

#include "internal/datasets/ids.hpp"

namespace showdial::datasets {
namespace {

TEST(Tsv, SplitKeepsQuotesAndEmptyFields) {
    std::array<std::string_view, 4> f;
    // The two tabs in a row must yield an empty field; if it were dropped, every later column
    // would shift by one.
    ASSERT_EQ(SplitFields("tt1\tSay \"Hi\"\t\t\\N", f), 4u);
    EXPECT_EQ(f[0], "tt1");
    EXPECT_EQ(f[1], "Say \"Hi\"");
    EXPECT_EQ(f[2], "");
    EXPECT_EQ(f[3], "\\N");
    // Fewer fields than asked for, and the last field keeping further tabs.
    std::array<std::string_view, 2> two;
    EXPECT_EQ(SplitFields("a", two), 1u);
    ASSERT_EQ(SplitFields("a\tb\tc", two), 2u);
    EXPECT_EQ(two[1], "b\tc");
}

TEST(Tsv, TconstNumber) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> want;
    };
    // Leading zeros vanish in the number, so "tt0903747" gives 903747. The refused cases cover a
    // wrong prefix, no digits, trailing text, a sign and a value above 32 bits.
    for (const Case& c : {Case{"tt0903747", 903747u}, Case{"tt10000000", 10000000u}, Case{"tconst", std::nullopt},
                          Case{"tt", std::nullopt}, Case{"nm0000001", std::nullopt}, Case{"tt12x", std::nullopt},
                          Case{"tt-1", std::nullopt}, Case{"tt99999999999", std::nullopt}}) {
        EXPECT_EQ(TconstNumber(c.text), c.want) << c.text;
    }
}

TEST(Tsv, CopyTextEscapesWhatCopyReads) {
    struct Case {
        std::string_view in, want;
    };
    // "\N" alone passes unchanged while "\Nope" is escaped, since only the whole field counts as
    // null. "cut \xC3" ends in a lead byte with nothing after it. The NUL case gives its length of
    // 5 because a plain literal would end at the NUL.
    for (const Case& c :
         {Case{"plain \"quoted\"", "plain \"quoted\""}, Case{"\\N", "\\N"}, Case{"back\\slash", "back\\\\slash"},
          Case{"a\tb\nc\rd", "a\\tb\\nc\\rd"}, Case{"\\Nope", "\\\\Nope"}, Case{"\xC3\x89lan", "\xC3\x89lan"},
          Case{"bad \xFF byte", "bad \xEF\xBF\xBD byte"}, Case{"cut \xC3", "cut \xEF\xBF\xBD"},
          Case{std::string_view("nul\0x", 5), "nul\xEF\xBF\xBDx"}}) {
        std::string out;
        AppendCopyText(out, c.in);
        EXPECT_EQ(out, c.want) << c.in;
    }
    // All three values go into one string, which also shows that the Append functions add no
    // separator: "\N", "-12" and "8.3" stand side by side.
    std::string n;
    AppendCopyInt(n, std::nullopt);
    AppendCopyInt(n, -12);
    AppendCopyFloat(n, 8.3f);
    EXPECT_EQ(n, "\\N-128.3");
}

TEST(Ids, SetAndRatingsAcrossRanges) {
    IdSet set;
    for (std::uint32_t id : {1u, 63u, 64u, 40000000u, (1u << 28) + 5}) set.Set(id);
    for (std::uint32_t id : {1u, 63u, 64u, 40000000u, (1u << 28) + 5}) EXPECT_TRUE(set.Test(id)) << id;
    // These are mostly direct neighbours of ids that were set, so a position off by one shows up.
    // 4000000000 lies far above the largest id set and must simply answer false.
    for (std::uint32_t id : {0u, 2u, 65u, 39999999u, (1u << 28) + 4, 4000000000u}) EXPECT_FALSE(set.Test(id)) << id;

    Ratings r;
    // The ids arrive out of order and 30 comes twice, with Seal called before the first Find. Of
    // the missing ids, 20 falls between the stored ones and 31 lies past the last.
    r.Add({30, 7.5f, 10});
    r.Add({10, 8.0f, 5});
    r.Add({30, 7.7f, 12});  // a repeated id: the later row wins
    r.Seal();
    ASSERT_NE(r.Find(10), nullptr);
    EXPECT_EQ(r.Find(10)->votes, 5);
    ASSERT_NE(r.Find(30), nullptr);
    EXPECT_EQ(r.Find(30)->votes, 12);
    EXPECT_EQ(r.Find(20), nullptr);
    EXPECT_EQ(r.Find(31), nullptr);
}

}  // namespace
}  // namespace showdial::datasets
