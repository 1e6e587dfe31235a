/*
 * Checks that Repeats writes the first report of a kind at once and holds back the rest of that
 * second for one line with a repeats count. Bench drives it with a clock that stands still until a
 * test moves it, so a second ends exactly where the test says, and a Flush or a later report
 * brings out what is due. The Bench tests compare whole lines, so attribute order and quoting
 * count too. The last two tests build Repeats directly, one to see what its destructor writes, the
 * other to run its own thread under concurrent reports.
 */
#include "platform/log/repeats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace platform::log {
namespace {

using namespace std::chrono_literals;

// A clock the test moves, and a sink that keeps each line without its time.
struct Bench {
    std::chrono::steady_clock::time_point now{};
    std::vector<std::string> lines;
    // Both callbacks capture this, so a Bench must stay where it was built. The member comes last
    // because its destructor can still write held counts, which needs now and lines alive.
    Repeats repeats{[this] { return now; },
                    [this](Level level, std::string_view message, std::span<const Attr> attrs) {
                        std::tm t{};
                        std::string line = FormatLine(t, level, message, attrs);
                        // The two finds step over the first two space-ended fields, which hold the
                        // time, so the kept text starts at the level.
                        lines.push_back(line.substr(line.find(' ', line.find(' ') + 1) + 1));
                    }};
};

const platform::Error kRefused(platform::Code::unavailable, "connection refused");

TEST(Repeats, FirstLineAtOnceAndTheSecondsRepeatsInOneLineWhenItIsOver) {
    Bench b;
    b.repeats.Error("failed to check tv show", kRefused, {{"ttid", "tt0000001"}});
    ASSERT_EQ(b.lines, (std::vector<std::string>{"ERROR failed to check tv show ttid=tt0000001 error=\"connection refused\"\n"}));
    // 1706 steps of 500us make 853ms, so all these reports fall in the first second. Their ttids
    // differ, yet they join one kind, and the counted line carries the last one, tt0001707.
    for (int i = 2; i <= 1707; ++i) {
        b.now += 500us;
        b.repeats.Error("failed to check tv show", kRefused, {{"ttid", "tt000" + std::to_string(i)}});
    }
    b.repeats.Flush();
    EXPECT_EQ(b.lines.size(), 1u) << "nothing more before the second is over";
    // Exactly one second after the first report already counts as over.
    b.now = std::chrono::steady_clock::time_point{} + 1s;
    b.repeats.Flush();
    ASSERT_EQ(b.lines.size(), 2u);
    EXPECT_EQ(b.lines[1], "ERROR failed to check tv show ttid=tt0001707 error=\"connection refused\" repeats=1706\n");
}

TEST(Repeats, OneLineASecondWhileTheFailureLastsThenAtOnceAgainAfterAQuietSecond) {
    Bench b;
    struct Step {
        std::chrono::milliseconds at;  // since the first report
        int reports;                   // made at that time
        std::vector<std::string> written;  // the lines written by then, after a flush
    };
    const std::string first = "ERROR db error=\"connection refused\"\n";
    const auto counted = [](int n) { return "ERROR db error=\"connection refused\" repeats=" + std::to_string(n) + "\n"; };
    // Reports at exactly 1000ms must close the old second before they are counted: 2 held from 0ms
    // and 1 from 999ms give repeats=3, not 8.
    const Step steps[] = {
        {0ms, 3, {first}},
        {999ms, 1, {first}},
        {1000ms, 5, {first, counted(3)}},          // second 1 over: 2 + 1; the 5 fall in second 2
        {2000ms, 0, {first, counted(3), counted(5)}},
        {2500ms, 0, {first, counted(3), counted(5)}},
        {3000ms, 0, {first, counted(3), counted(5)}},  // second 3 had none: the kind is forgotten
        {3001ms, 2, {first, counted(3), counted(5), first}},
        {4001ms, 0, {first, counted(3), counted(5), first, counted(1)}},
    };
    const auto start = b.now;
    for (const Step& s : steps) {
        // Times are offsets from the start, not from the step before, and lines is never cleared,
        // so each step lists everything written so far.
        b.now = start + s.at;
        for (int i = 0; i < s.reports; ++i) b.repeats.Error("db", kRefused);
        b.repeats.Flush();
        EXPECT_EQ(b.lines, s.written) << "at " << s.at.count() << " ms";
    }
}

TEST(Repeats, KindsAreTheMessageWithTheErrorsCodeAndSqlstate) {
    Bench b;
    platform::Error admin(platform::Code::unavailable, "terminating connection due to administrator command");
    // This error has the same code as kRefused, so by code alone the two would merge into one
    // kind.
    admin.sqlstate = "57P01";
    const platform::Error late(platform::Code::deadline, "canceling statement due to statement timeout");
    // Three rounds over five kinds: each kind writes one line and holds two repeats.
    for (int i = 0; i < 3; ++i) {
        b.repeats.Error("failed to check tv show", kRefused);
        b.repeats.Error("failed to check tv show", admin);
        b.repeats.Error("failed to check tv show", late);
        b.repeats.Error("failed to get episodes", kRefused);
        b.repeats.Warn("tv show served from memory", kRefused);
    }
    EXPECT_EQ(b.lines.size(), 5u) << "each kind's first line at once";
    b.now += 1s;
    b.repeats.Flush();
    ASSERT_EQ(b.lines.size(), 10u);
    std::vector<std::string> counted(b.lines.begin() + 5, b.lines.end());
    std::vector<std::string> firsts(b.lines.begin(), b.lines.begin() + 5);
    for (std::string& l : firsts) l.insert(l.size() - 1, " repeats=2");
    // Sorting both sides leaves the order in which kinds are flushed out of the test.
    std::sort(counted.begin(), counted.end());
    std::sort(firsts.begin(), firsts.end());
    EXPECT_EQ(counted, firsts);
}

TEST(Repeats, ALateFlushWritesTheCountOnceAndForgetsTheKind) {
    Bench b;
    b.repeats.Error("db", kRefused);
    b.repeats.Error("db", kRefused);
    b.now += 10s;  // nothing flushed for a long while
    // With no Flush, this report itself must first write the held count and then, the kind being
    // forgotten, start over with a plain line.
    b.repeats.Error("db", kRefused);
    EXPECT_EQ(b.lines, (std::vector<std::string>{"ERROR db error=\"connection refused\"\n",
                                                 "ERROR db error=\"connection refused\" repeats=1\n",
                                                 "ERROR db error=\"connection refused\"\n"}));
}

TEST(Repeats, CountsOfASecondNotOverAreWrittenAtTheEnd) {
    std::vector<std::string> lines;
    {
        // This clock never moves, so the second cannot end; the counted line can only come from
        // the destructor at the end of the inner scope.
        Repeats r([] { return std::chrono::steady_clock::time_point{}; },
                  [&](Level, std::string_view message, std::span<const Attr> attrs) {
                      std::string l(message);
                      for (const Attr& a : attrs) l += " " + std::string(a.key);
                      lines.push_back(l);
                  });
        for (int i = 0; i < 4; ++i) r.Error("db", kRefused, {{"ttid", "tt1"}});
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"db ttid error", "db ttid error repeats"}));
}

TEST(Repeats, TheSystemClocksThreadWritesTheCountWithNoFurtherReport) {
    // The system clock's form writes to the process's log: its thread must end the second by
    // itself. Many threads report at once; every report is accounted for in the lines.
    std::atomic<int> written{0};
    std::atomic<long> accounted{0};
    {
        Repeats r([&](Level, std::string_view, std::span<const Attr> attrs) {
                      // A line without a repeats attribute stands for one report, a counted line
                      // for as many as it says, so the sum must reach 8 * 1000.
                      long n = 1;
                      for (const Attr& a : attrs) {
                          if (a.key == "repeats") {
                              std::string v;
                              a.value.AppendTo(v);
                              n = std::stol(v);
                          }
                      }
                      accounted += n;
                      ++written;
                  },
                  50ms);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 1000; ++i) r.Error("db", kRefused);
            });
        }
        for (auto& t : threads) t.join();
        // No report and no Flush from here: the thread ends the seconds.
        for (int i = 0; i < 400 && accounted.load() < 8000; ++i) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(accounted.load(), 8000) << "written by the thread, before the end";
    }
    EXPECT_EQ(accounted.load(), 8000);
    EXPECT_LT(written.load(), 8000);
}

}  // namespace
}  // namespace platform::log
