// The chain over fake sources: who is asked, who wins, what is logged, and the verdict.
#include "internal/sources/chain.hpp"

#include <gtest/gtest.h>

#include <map>

#include "internal/sources/episode_test_support.hpp"
#include "internal/sources/params.hpp"

namespace showdial::sources {
namespace {

// FakeSource answers from a fixed result and counts the ids it was asked for.
class FakeSource final : public Source {
public:
    FakeSource(std::string name, std::expected<Show, Failure> answer)
        : name_(std::move(name)), answer_(std::move(answer)) {}
    std::string_view Name() const override { return name_; }
    std::expected<Show, Failure> Fetch(std::string_view ttid) override {
        // The id is copied into a string because the view may not outlive the call.
        asked.emplace_back(ttid);
        return answer_;
    }
    // Public so that a test can read it after the chain has run.
    std::vector<std::string> asked;

private:
    std::string name_;
    std::expected<Show, Failure> answer_;
};

using testing_support::Ep;
using testing_support::LogLines;

// The smallest show that can win, since Find turns one without episodes into a failure. Its source
// stays unset, so the name checked later must have been written by Find.
Show OneEpisode(std::string title) {
    Show show;
    show.title = std::move(title);
    show.episodes.push_back(Ep(1, 1, "Pilot", std::nullopt, std::nullopt, "", 0, 0, ""));
    return show;
}

std::unexpected<Failure> Fails(FailureKind kind, std::string error) { return std::unexpected(Failure{kind, error}); }

// Each case builds its own fakes and chain, runs one Find for "tt1" and compares the log, the
// sources asked and the verdict. The log is compared line by line, so an extra, missing or
// reordered line fails the case.
TEST(Chain, TheFirstSourceWithEpisodesWinsAndEachFailureIsLogged) {
    using Answer = std::expected<Show, Failure>;
    // The name is printed with each failed check, since all cases share the same assertions.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Answer>> sources;
        std::vector<std::string> order;
        std::string winner;        // empty: the chain fails
        bool allNotFound = false;  // when it fails
        // Listed in chain order, as each fake counts only its own calls and knows nothing of the
        // others.
        std::vector<std::string> asked;
        std::vector<std::string> log;
    };
    // The failing cases pin down AllNotFound. Two NotFound beside one Skipped give true; NotFound
    // beside Unavailable gives false, because one source could not tell; Skipped alone gives
    // false, as does a chain with no sources. The unknown-name case expects one warning for
    // "nosuch" and none for the repeated "graphql".
    const std::vector<Case> cases = {
        {"first wins",
         {{"pages", OneEpisode("P")}, {"graphql", OneEpisode("G")}},
         {"pages", "graphql"},
         "pages",
         false,
         {"pages"},
         {"INFO episodes found ttid=tt1 source=pages length=1"}},
        {"blocked then found",
         {{"pages", Fails(FailureKind::Blocked, "GET x: a bot challenge (status 202)")}, {"graphql", OneEpisode("G")}},
         {"pages", "graphql"},
         "graphql",
         false,
         {"pages", "graphql"},
         {"WARN source failed ttid=tt1 source=pages reason=blocked error=\"GET x: a bot challenge (status 202)\"",
          "INFO episodes found ttid=tt1 source=graphql length=1"}},
        {"an empty show counts as not found",
         {{"pages", Show{"Empty", {}, ""}}, {"graphql", OneEpisode("G")}},
         {"pages", "graphql"},
         "graphql",
         false,
         {"pages", "graphql"},
         {"WARN source failed ttid=tt1 source=pages reason=not_found error=\"no episode\"",
          "INFO episodes found ttid=tt1 source=graphql length=1"}},
        {"order is EPISODE_SOURCES's, unknown and repeated names left out",
         {{"pages", OneEpisode("P")}, {"graphql", OneEpisode("G")}},
         {"graphql", "nosuch", "graphql", "pages"},
         "graphql",
         false,
         {"graphql"},
         {"WARN unknown episode source source=nosuch", "INFO episodes found ttid=tt1 source=graphql length=1"}},
        {"all not found, skipped aside",
         {{"pages", Fails(FailureKind::NotFound, "GET x: status 404")},
          {"graphql", Fails(FailureKind::NotFound, "no such title")},
          {"datasets", Fails(FailureKind::Skipped, "never imported")}},
         {"pages", "graphql", "datasets"},
         "",
         true,
         {"pages", "graphql", "datasets"},
         {"WARN source failed ttid=tt1 source=pages reason=not_found error=\"GET x: status 404\"",
          "WARN source failed ttid=tt1 source=graphql reason=not_found error=\"no such title\""}},
        {"one unavailable makes it no 404",
         {{"pages", Fails(FailureKind::NotFound, "no episode on the pages")},
          {"graphql", Fails(FailureKind::Unavailable, "over the budget of 200 seasons (the show lists 2000)")}},
         {"pages", "graphql"},
         "",
         false,
         {"pages", "graphql"},
         {"WARN source failed ttid=tt1 source=pages reason=not_found error=\"no episode on the pages\"",
          "WARN source failed ttid=tt1 source=graphql reason=unavailable error=\"over the budget of 200 seasons (the "
          "show lists 2000)\""}},
        {"only skipped sources: nobody said not found",
         {{"datasets", Fails(FailureKind::Skipped, "never imported")}},
         {"datasets"},
         "",
         false,
         {"datasets"},
         {}},
        {"no source at all",
         {{"pages", OneEpisode("P")}},
         {"nosuch"},
         "",
         false,
         {},
         {"WARN unknown episode source source=nosuch", "WARN no episode source: every first sight will fail"}},
    };
    for (const Case& c : cases) {
        std::vector<std::shared_ptr<Source>> available;
        // The chain sees the fakes only as Source, so these typed handles to the same objects are
        // kept for reading what was asked.
        std::map<std::string, std::shared_ptr<FakeSource>> fakes;
        for (const auto& [name, answer] : c.sources) {
            auto fake = std::make_shared<FakeSource>(name, answer);
            fakes[name] = fake;
            available.push_back(fake);
        }
        // Capturing starts before Build because the warnings about unknown names and an empty
        // chain are logged there, not in Find.
        testing::internal::CaptureStderr();
        auto chain = Chain::Build(c.order, available);
        auto found = chain->Find("tt1");
        std::vector<std::string> log = LogLines(testing::internal::GetCapturedStderr());

        EXPECT_EQ(log, c.log) << c.name;
        std::vector<std::string> asked;
        // Names lists every source in the chain, so those never called are filtered out: in "first
        // wins" it holds pages and graphql, but only pages has a recorded id. Each name came from
        // the available fakes, so the lookup finds an existing one and does not insert a null.
        for (const std::string& name : chain->Names()) {
            if (!fakes[name]->asked.empty()) asked.push_back(name);
        }
        EXPECT_EQ(asked, c.asked) << c.name;
        if (c.winner.empty()) {
            // This has to be an ASSERT: reading error() from a result that holds a value is
            // undefined. A failure here ends the whole test, leaving the later cases unrun.
            ASSERT_FALSE(found.has_value()) << c.name;
            EXPECT_EQ(found.error().AllNotFound(), c.allNotFound) << c.name;
            // A failed chain holds one attempt per source asked, skipped ones included: three in
            // the "skipped aside" case though only two were logged.
            EXPECT_EQ(found.error().attempts.size(), c.asked.size()) << c.name;
        } else {
            ASSERT_TRUE(found.has_value()) << c.name;
            // The name in the show must be the winner's, even where an earlier source failed
            // first.
            EXPECT_EQ(found->source, c.winner) << c.name;
            EXPECT_EQ(found->episodes.size(), 1u) << c.name;
        }
    }
}

TEST(ToEpisodeParams, UnknownDatesAndIdsAreNull) {
    // Every field gets a distinct, non-default value, so a swapped or forgotten one shows up
    // below.
    Episode full = Ep(2, 3, "T", std::chrono::year{2021} / 4 / 5, 2021, "P", 7.5f, 12, "tt77");
    auto p = ToEpisodeParams(full);
    EXPECT_EQ(p.Season, 2);
    EXPECT_EQ(p.Episode, 3);
    EXPECT_TRUE(p.Released.Valid);
    // The date is expected as midnight at the start of that day in system-clock time.
    EXPECT_EQ(p.Released.Time, platform::pg::TimePoint{std::chrono::sys_days{std::chrono::year{2021} / 4 / 5}});
    EXPECT_EQ(p.Name, "T");
    EXPECT_EQ(p.Plot, "P");
    // 7.5 has an exact binary form, so comparing floats for equality holds here.
    EXPECT_EQ(p.AvgRating, 7.5f);
    EXPECT_EQ(p.VoteCount, 12);
    EXPECT_EQ(p.AirYear, 2021);
    EXPECT_EQ(p.TtImdb, "tt77");

    // A known year without a full date leaves Released invalid, yet the year must still reach
    // AirYear.
    Episode yearOnly = Ep(1, 1, "", std::nullopt, 1999, "", 0, 0, "");
    auto q = ToEpisodeParams(yearOnly);
    EXPECT_FALSE(q.Released.Valid);
    EXPECT_EQ(q.AirYear, 1999);
    EXPECT_EQ(q.TtImdb, "");
}

}  // namespace
}  // namespace showdial::sources
