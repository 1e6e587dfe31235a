// Tables of field texts as cards carry them, with the value and log line each must give.
#include "internal/scraper/parsers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace showdial::scraper {
namespace {

using namespace std::chrono;

// LogOf runs fn with standard error captured and returns what the logger wrote, minus the date
// and time that open each line.
template <class Fn>
std::string LogOf(Fn fn) {
    // The capture takes the standard error of the whole process, so fn must be done with its
    // logging when it returns, and two captures cannot be nested.
    testing::internal::CaptureStderr();
    fn();
    std::string raw = testing::internal::GetCapturedStderr();
    std::string out;
    size_t start = 0;
    while (start < raw.size()) {
        // Without a final line feed end is npos: substr then runs to the end of the text, and
        // start is set to raw.size(), which stops the loop.
        size_t end = raw.find('\n', start);
        std::string line = raw.substr(start, end - start);
        // The length check also keeps substr from being given a position past the end of a short
        // line, which would throw.
        out += line.size() > 20 ? line.substr(20) : line;  // "2025/01/28 10:15:00 " is 20 bytes
        out += '\n';
        start = end == std::string::npos ? raw.size() : end + 1;
    }
    return out;
}

// Every row also expects an empty log, because a heading that does not match is an ordinary
// result: 0, 0 and an empty name.
TEST(ParseSeasonEpisodeTitle, Headings) {
    struct Case {
        std::string input;
        std::int64_t season, episode;
        std::string name;
    };
    // With one space after the bullet, \s* gives the space back so that .+ has its one character,
    // and trimming then empties the name; without the space .+ has nothing to take.
    // 9223372036854775807 is the largest 64-bit value, so one more fails the whole heading, season
    // included, while leading zeros do not count towards the limit.
    const std::vector<Case> cases = {
        {"S1.E1 \u2219 Sassenach", 1, 1, "Sassenach"},
        {"S01.E07 \u2219 The Wedding", 1, 7, "The Wedding"},
        {"S1.E1 \u2219   Spaced Out  ", 1, 1, "Spaced Out"},
        {"S1.E1\u2219Tight", 1, 1, "Tight"},
        {"S2.E3 \u2219\n\t  Next Line", 2, 3, "Next Line"},            // blanks and breaks after the bullet
        {"S1.E2 \u2219 First line\nSecond line", 1, 2, "First line"},  // the title keeps its first line
        {"Episode S10.E12 \u2219 Late", 10, 12, "Late"},               // text before the S is ignored
        {"S1.E1 \u2219 Title\u00a0\u3000", 1, 1, "Title"},             // Unicode white space trimmed
        {"S1.E1 \u2219 Caf\xe9 au lait", 1, 1, "Caf\xe9 au lait"},     // an invalid byte stays in the title
        {"S1.E1 \u2219 \u00e9t\u00e9 \U0001F600", 1, 1, "\u00e9t\u00e9 \U0001F600"},
        {"S1.E1 \u2219 ", 1, 1, ""},  // one space: matches, name empty
        {"S1.E1 \u2219", 0, 0, ""},   // nothing after the bullet
        {"S1.E1 \u2022 Other bullet", 0, 0, ""},
        {"S1.E1 \u00b7 Middle dot", 0, 0, ""},
        {"s1.E1 \u2219 Lower s", 0, 0, ""},
        {"S1.e1 \u2219 Lower e", 0, 0, ""},
        {"S1E1 \u2219 No dot", 0, 0, ""},
        {"", 0, 0, ""},
        {"S9223372036854775807.E1 \u2219 Max", 9223372036854775807, 1, "Max"},
        {"S1.E9223372036854775808 \u2219 Too big", 0, 0, ""},
        {"S1.E0000000000000000000000000007 \u2219 Zeros", 1, 7, "Zeros"},
    };
    for (const auto& c : cases) {
        std::string log = LogOf([&] {
            auto got = parseSeasonEpisodeTitle(c.input);
            EXPECT_EQ(got.season, c.season) << c.input;
            EXPECT_EQ(got.episode, c.episode) << c.input;
            EXPECT_EQ(got.name, c.name) << c.input;
        });
        EXPECT_EQ(log, "") << "a heading never logs: " << c.input;
    }
}

// The zero date in the want column stands for failure and so also decides whether a row expects a
// log line. A row for the real day Jan 1, 0001 would not fit this table.
TEST(ParseReleasedDate, Dates) {
    const auto zero = sys_days{year{1} / January / 1};
    struct Case {
        std::string input;
        sys_days want;
    };
    // The rows fail at different steps. "20" has too few digits for a year, a tab is not a blank,
    // and Jan 0 or Feb 30 can be read but are no calendar days. 1900 divides by 100 but not by
    // 400, so it has no Feb 29, while 2000 has one.
    const std::vector<Case> cases = {
        {"Sat, Aug 9, 2014", sys_days{year{2014} / August / 9}},
        {"Mon, Aug 9, 2014", sys_days{year{2014} / August / 9}},  // weekday not compared with the date
        {"sat, aug 09, 2014", sys_days{year{2014} / August / 9}},
        {"SUN, DEC 31, 1999", sys_days{year{1999} / December / 31}},
        {"Thu,   Feb  29,   2024", sys_days{year{2024} / February / 29}},
        {"Thu, Feb 29, 2023", zero},  // not a leap year
        {"Fri, Feb 30, 2024", zero},
        {"Fri, Feb 29, 1900", zero},  // century rule
        {"Tue, Feb 29, 2000", sys_days{year{2000} / February / 29}},
        {"Sun, Jan 0, 2020", zero},
        {"Sun, Jan 32, 2020", zero},
        {"Sun, Jan 5, 20", zero},
        {"Sun, Jan 5, 02020", zero},
        {"Sun Jan 5, 2020", zero},
        {"Sun, Jan 5 2020", zero},
        {"Sun, Jan 5, 2020 ", zero},
        {"Sun, Jan 5, 2020\n", zero},
        {" Sun, Jan 5, 2020", zero},
        {"Sun,Jan 5, 2020", zero},
        {"Sun, Jan 5,\t2020", zero},
        {"Xyz, Jan 5, 2020", zero},
        {"Sun, Foo 5, 2020", zero},
        {"Dec 2024", zero},
        {"2024", zero},
        {"", zero},
    };
    for (const auto& c : cases) {
        std::string log = LogOf([&] { EXPECT_EQ(parseReleasedDate(c.input), sys_seconds{c.want}) << c.input; });
        if (c.want == zero) {
            EXPECT_TRUE(log.starts_with("ERROR error parsing date date=")) << log;
        } else {
            EXPECT_EQ(log, "") << c.input;
        }
    }
    // The text is logged as it came, with its trailing space, and the quotes make that space
    // visible.
    EXPECT_EQ(LogOf([] { parseReleasedDate("Sun, Jan 5, 2020 "); }),
              "ERROR error parsing date date=\"Sun, Jan 5, 2020 \"\n");
    EXPECT_EQ(LogOf([] { parseReleasedDate(""); }), "ERROR error parsing date date=\"\"\n");
}

TEST(ParseStarRating, Ratings) {
    struct Case {
        std::string input;
        float want;
        // Needed beside want, since 0 is both a valid rating and the value returned after a
        // warning.
        bool warns;
    };
    // Near 10 floats lie about 0.00000095 apart, so 10.000001 rounds to the next float above 10
    // and is refused. 1e-50 is too small for a float and becomes 0 without a warning; 1e39 is too
    // large for a float and 1e400 even for a double.
    const std::vector<Case> cases = {
        {"8.3", 8.3f, false},  {"0", 0.0f, false},     {"10", 10.0f, false},      {"10.0", 10.0f, false},
        {"7", 7.0f, false},    {"+5.5", 5.5f, false},  {".5", 0.5f, false},       {"5.", 5.0f, false},
        {"1e1", 10.0f, false}, {"85e-1", 8.5f, false}, {"1e-50", 0.0f, false},    {"10.1", 0.0f, true},
        {"-0.5", 0.0f, true},  {"", 0.0f, true},       {" 8.3", 0.0f, true},      {"8.3 ", 0.0f, true},
        {"8,3", 0.0f, true},   {"abc", 0.0f, true},    {"nan", 0.0f, true},       {"inf", 0.0f, true},
        {"0x1p3", 0.0f, true}, {"1e39", 0.0f, true},   {"1e400", 0.0f, true},     {".", 0.0f, true},
        {"1e", 0.0f, true},    {"--1", 0.0f, true},    {"10.000001", 0.0f, true},
    };
    for (const auto& c : cases) {
        std::string log = LogOf([&] {
            float got = parseStarRating(c.input);
            EXPECT_EQ(got, c.want) << c.input;
            // NaN compares false with both limits, so the range check alone would let it through;
            // the decimal check before it has to refuse the word.
            EXPECT_FALSE(std::isnan(got));
        });
        if (c.warns) {
            std::string want = "WARN error parsing rating, out of limits rating=";
            EXPECT_TRUE(log.starts_with(want)) << c.input << " -> " << log;
        } else {
            EXPECT_EQ(log, "") << c.input;
        }
    }
    EXPECT_EQ(LogOf([] { parseStarRating("10.1"); }), "WARN error parsing rating, out of limits rating=10.1\n");
    EXPECT_EQ(LogOf([] { parseStarRating(""); }), "WARN error parsing rating, out of limits rating=\"\"\n");
}

TEST(ParseVoteCount, Counts) {
    struct Case {
        std::string input;
        std::int64_t want;
        bool logs;
    };
    // The pattern is searched for anywhere, so a comma spoils one group and the search goes on to
    // the next. (1.2.3) and (...) fit the pattern but fail later, when the number has to use up
    // all the characters. A fraction is cut, not rounded, so 12.7 gives 12, and K multiplies
    // before the cut, so 1.2 gives 1200.
    const std::vector<Case> cases = {
        {"(950)", 950, false},
        {"(24K)", 24000, false},
        {"(1.2K)", 1200, false},
        {"(7.9K)", 7900, false},
        {"(12.7)", 12, false},
        {"\u00a0(7.9K)", 7900, false},  // the page puts a no-break space first
        {"votes: (3) and (4)", 3, false},
        {"(1,234) (56)", 56, false},  // the first group that fits the pattern
        {"(x) (2K)", 2000, false},
        {"(0)", 0, false},
        {"(.5K)", 500, false},
        {"(1,234)", 0, true},
        {"(2M)", 0, true},
        {"(2k)", 0, true},
        {"(1.2.3)", 0, true},
        {"(...)", 0, true},
        {"(12", 0, true},
        {"12", 0, true},
        {"()", 0, true},
        {"", 0, true},
        {"(99999999999999999999999)", 0, true},  // beyond 64 bits
    };
    for (const auto& c : cases) {
        std::string log = LogOf([&] { EXPECT_EQ(parseVoteCount(c.input), c.want) << c.input; });
        if (c.logs) {
            EXPECT_TRUE(log.starts_with("ERROR error parsing vote count count=")) << c.input << " -> " << log;
        } else {
            EXPECT_EQ(log, "") << c.input;
        }
    }
    EXPECT_EQ(LogOf([] { parseVoteCount("(1,234)"); }), "ERROR error parsing vote count count=(1,234)\n");
    EXPECT_EQ(LogOf([] { parseVoteCount(""); }), "ERROR error parsing vote count count=\"\"\n");
    EXPECT_EQ(LogOf([] { parseVoteCount("\u00a0(2M)"); }),
              R"x(ERROR error parsing vote count count="\u00a0(2M)")x"
              "\n");  // the logger escapes NBSP
}

}  // namespace
}  // namespace showdial::scraper
