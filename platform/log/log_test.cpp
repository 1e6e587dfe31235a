/*
 * Checks the log format at three levels: FormatLine against exact strings, Info against the
 * captured standard error while many threads write, and Fatal in a child process. The formatting
 * tests pass a fixed time, so the expected text does not depend on the clock or the time zone.
 */
#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace platform::log {
namespace {

// Month, day, hour, minute and second are all single digits, so a missing leading zero in any of
// them would show in the expected "2025/01/08 07:05:03".
std::tm FixedTime() {
    std::tm t{};
    t.tm_year = 2025 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 8;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 3;
    return t;
}

// Each case becomes the single attribute v of an otherwise constant line, so a mismatch can come
// only from how the value is rendered.
TEST(LogLine, ValuesAreWrittenByTheQuotingRule) {
    struct Case {
        const char* name;
        Value value;
        std::string expected;
    };
    // The literal "a\xff" is split before "b" because a hex escape would otherwise swallow the b
    // as another digit. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it fails if
    // integers ever pass through floating point. The float cases lie on both sides of the switch
    // to exponent form, with both signs.
    const Case cases[] = {
        {"plain", Value("8080"), "v=8080"},
        {"blank", Value("two words"), "v=\"two words\""},
        {"equals", Value("a=b"), "v=\"a=b\""},
        {"double quote", Value("say \"hi\""), "v=\"say \\\"hi\\\"\""},
        {"tab", Value("a\tb"), "v=\"a\\tb\""},
        {"line feed", Value("a\nb"), "v=\"a\\nb\""},
        {"invalid utf-8", Value(std::string("a\xff" "b")), "v=\"a\\xffb\""},
        {"no-break space", Value("a\u00a0b"), "v=\"a\\u00a0b\""},
        {"printable non-ascii", Value("S1.E1 \u2219 caf\u00e9"), "v=\"S1.E1 \u2219 caf\u00e9\""},
        {"non-ascii word", Value("caf\u00e9"), "v=caf\u00e9"},
        {"format character", Value("\u0600x"), "v=\"\\u0600x\""},
        {"bidi override", Value("a\u202eb"), "v=\"a\\u202eb\""},
        {"tag character", Value("\U000E0041"), "v=\"\\U000e0041\""},
        {"non-character", Value("\uFDD0"), "v=\"\\ufdd0\""},
        {"unassigned plane", Value("\U00050000"), "v=\"\\U00050000\""},
        {"variation selector", Value("x\U000E0100"), "v=x\U000E0100"},
        {"emoji", Value("\U0001F600"), "v=\U0001F600"},
        {"backslash alone", Value("a\\b"), "v=a\\b"},
        {"empty", Value(""), "v=\"\""},
        {"error", Value(platform::Error("open .env: no such file or directory")),
         "v=\"open .env: no such file or directory\""},
        {"error without blanks", Value(platform::Error("EOF")), "v=EOF"},
        {"list", Value(Value::List{"a", "b", "c"}), "v=\"[a b c]\""},
        {"list of one", Value(Value::List{"x"}), "v=[x]"},
        {"integer", Value(-42), "v=-42"},
        {"big integer", Value(std::int64_t{9007199254740993}), "v=9007199254740993"},
        {"float", Value(8.5), "v=8.5"},
        {"float shortest", Value(0.1), "v=0.1"},
        {"float integral", Value(2.0), "v=2"},
        {"float tiny", Value(0.00001), "v=1e-05"},
        {"float huge", Value(1e21), "v=1e+21"},
        {"float below the fixed range", Value(-0.000012), "v=-1.2e-05"},
        {"float three-digit exponent", Value(1.5e-300), "v=1.5e-300"},
        {"float negative huge", Value(-2.5e22), "v=-2.5e+22"},
        {"truth", Value(true), "v=true"},
    };
    for (const Case& c : cases) {
        std::string line = FormatLine(FixedTime(), Level::Info, "m", {{"v", c.value}});
        EXPECT_EQ(line, "2025/01/08 07:05:03 INFO m " + c.expected + "\n") << c.name;
    }
}

// Covers what the table above leaves out: every level word, attributes kept in the order given, a
// line without attributes, which must have no trailing blank, and a key that itself needs quotes.
TEST(LogLine, LevelsMessageAndAttributeOrder) {
    EXPECT_EQ(FormatLine(FixedTime(), Level::Info, "server started", {{"port", "8080"}, {"version", "0.2.0-beta.1"}}),
              "2025/01/08 07:05:03 INFO server started port=8080 version=0.2.0-beta.1\n");
    EXPECT_EQ(FormatLine(FixedTime(), Level::Warn, "value out of range", {}),
              "2025/01/08 07:05:03 WARN value out of range\n");
    EXPECT_EQ(FormatLine(FixedTime(), Level::Error, "cannot start server", {{"error", platform::Error("x y")}}),
              "2025/01/08 07:05:03 ERROR cannot start server error=\"x y\"\n");
    EXPECT_EQ(FormatLine(FixedTime(), Level::Info, "k", {{"a key", 1}}), "2025/01/08 07:05:03 INFO k \"a key\"=1\n");
}

// Eight threads write 200 lines each. The 300-byte payload makes every line long, so a line
// written in unprotected pieces would be likely to show up broken.
TEST(LogSink, LinesFromManyThreadsNeverMix) {
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) Info("tick", {{"thread", t}, {"payload", std::string(300, 'x')}});
        });
    }
    // All writers must have finished before the capture is ended, or late lines would be missing
    // from it.
    for (auto& th : threads) th.join();
    std::string out = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        // Text without a final line feed would mean a cut-off record, and going on would compute a
        // length from npos.
        ASSERT_NE(end, std::string::npos);
        std::string_view line(out.data() + start, end - start);
        EXPECT_NE(line.find(" INFO tick thread="), std::string_view::npos);
        // The start and the end of each line are both checked: a line with another one inserted,
        // or with its tail elsewhere, fails at least one of the checks.
        EXPECT_TRUE(line.ends_with(" payload=" + std::string(300, 'x'))) << line;
        ++lines;
        start = end + 1;
    }
    // 8 threads times 200 lines gives 1600, so lost or merged lines are noticed even if every
    // remaining line is well formed.
    EXPECT_EQ(lines, 1600u);
}

// EXPECT_EXIT runs Fatal in a child process, since it never returns. The pattern needs to match
// only part of the child's standard error, so the time stamp before it and the stack trace after
// it may vary. It does pin the order: the log record first, then the unquoted cause on its own
// line.
TEST(LogFatal, LogsThenExitsWithStatusTwo) {
    EXPECT_EXIT(Fatal("error connecting to database", platform::Error("pool_max_conns too small: 0")),
                testing::ExitedWithCode(2),
                "ERROR error connecting to database error=\"pool_max_conns too small: 0\"\n"
                "pool_max_conns too small: 0\n");
}

}  // namespace
}  // namespace platform::log
