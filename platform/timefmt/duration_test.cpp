/*
 * Runs ParseDuration over two tables, one of texts with their exact nanosecond counts and one of
 * texts that must fail. The accepted table includes both ends of the signed 64-bit range, and the
 * rejected one holds the first value past the positive end. Results are compared as plain counts,
 * so a mismatch prints as two integers.
 */
#include "platform/timefmt/duration.hpp"

#include <gtest/gtest.h>

namespace platform::timefmt {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(ParseDuration, AcceptsTheGrammar) {
    struct Case {
        const char* text;
        nanoseconds expected;
    };
    // The entry with 0.3333333333h shows the fraction arithmetic: 3333333333 * 360 ns is exactly
    // 1'199'999'999'880 ns, with no rounding up to 20 minutes.
    const Case cases[] = {
        {"90m", minutes(90)},
        {"1h30m", minutes(90)},
        {"1.5h", minutes(90)},
        {"0", nanoseconds(0)},
        {"+0", nanoseconds(0)},
        {"-0", nanoseconds(0)},
        {"0s", nanoseconds(0)},
        {"-1h", hours(-1)},
        {"+2s", seconds(2)},
        {".5s", milliseconds(500)},
        {"5.s", seconds(5)},
        {"1\u00b5s", microseconds(1)},
        {"1\u03bcs", microseconds(1)},
        {"1us", microseconds(1)},
        {"3ns", nanoseconds(3)},
        {"1h1m1s1ms1us1ns", nanoseconds(3'661'001'001'001)},
        {"1.0000000001s", seconds(1)},      // remainder below a nanosecond dropped
        {"0.3333333333h", nanoseconds(1'199'999'999'880)},
        {"168h", hours(168)},
        {"2562047h", hours(2562047)},
        {"9223372036854775807ns", nanoseconds(INT64_MAX)},
        {"-9223372036854775808ns", nanoseconds(INT64_MIN)},
    };
    for (const Case& c : cases) {
        auto got = ParseDuration(c.text);
        // ASSERT stops the test here, since the next line reads the value; the streamed error is
        // only evaluated on failure.
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message;
        EXPECT_EQ(got->count(), c.expected.count()) << c.text;
    }
}

TEST(ParseDuration, RejectsWhatIsNotInTheGrammar) {
    // The entries stop at different checks: "" and "-" have nothing left to parse, "h" does not
    // begin with a digit or dot, "1h " looks up the unit "h " with its blank, and "1e3s" looks up
    // "e". 9223372036854775808ns passes the loop and fails only at the final test for positive
    // values.
    const char* cases[] = {
        "90",        // number without unit
        "2d",        // unknown unit
        "1 h",       // blank inside
        " 1h",       // blank before
        "1h ",       // blank after
        "",          // empty
        "-",         // sign alone
        ".s",        // unit without digits
        "h",         // unit alone
        "1.5.5h",    // second dot starts a group without digits
        "1hh",       // unknown unit "hh"
        "9999999h",  // beyond 292 years
        "9223372036854775808ns",
        "99999999999999999999ns",
        "1e3s",
    };
    for (const char* text : cases) {
        auto got = ParseDuration(text);
        // The conditional keeps the message from reading a value that is not there.
        EXPECT_FALSE(got.has_value()) << "\"" << text << "\" parsed as " << (got ? got->count() : 0);
        if (!got) {
            EXPECT_NE(got.error().message.find("invalid duration"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace platform::timefmt
