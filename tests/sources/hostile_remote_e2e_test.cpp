// Hostile remotes, end to end: answers of the GraphQL API and of the site's pages that carry
// values no show has (non-finite, huge, negative, wrongly typed), repeat themselves (cursors,
// episodes, cards) or run past the body cap. Each case is one first sight through the built
// server: what it stores — or that it stores nothing — and how many requests it cost.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fakesite/fake_site.hpp"
#include "tests/support/fakesite/graphql.hpp"
#include "tests/support/fakesite/pages.hpp"
#include "tests/support/server/stack.hpp"

namespace {

using showdial::testing::HttpResponse;

// One server for all the tests here. Its log and request lists keep growing, so each case has its
// own id and counts only what names it.
showdial::testing::Stack& HostileStack() {
    static const std::unique_ptr<showdial::testing::Stack> stack = showdial::testing::StartOrAbort({.graphql = true});
    return *stack;
}

std::size_t GraphqlRequestsFor(const std::string& ttid) {
    std::size_t n = 0;
    for (const std::string& body : HostileStack().api().Bodies())
        n += body.find("\"" + ttid + "\"") != std::string::npos;
    return n;
}

// The defaults are the silent challenge; a test passes 405 and "captcha" for the other kind of
// block. Both must be reported as blocked.
fakesite::Page Challenge(int status = 202, std::string action = "challenge") {
    fakesite::Page page;
    page.status = status;
    page.contentType.clear();
    page.headers.emplace_back("x-amzn-waf-action", std::move(action));
    return page;
}

// Episodes as stored: "SxE name rating votes" in season and number order, or "" for none.
std::string StoredEpisodes(const std::string& ttid) {
    // string_agg over no rows is null, which coalesce turns into the empty string the failing
    // cases expect. The row id comes last in the order because two episodes can share season 1 and
    // number 0.
    return HostileStack().Scalar(
        "select coalesce(string_agg(e.season || 'x' || e.episode || ' ' || e.name || ' ' || e.avg_rating || ' ' ||"
        " e.vote_count, '|' order by e.season, e.episode, e.id), '') from episodes e join tv_show s"
        " on s.id = e.tv_show_id where s.tt_imdb = '" +
        ttid + "'");
}

std::string StoredShows(const std::string& ttid) {
    return HostileStack().Scalar("select count(*) from tv_show where tt_imdb = '" + ttid + "'");
}

// A node of the API's episode list, with its fields as JSON text.
std::string Node(const std::string& id, const std::string& number, const std::string& title, const std::string& rating,
                 const std::string& season = "null") {
    // Only the id is put in quotes here. Title, rating, number and season are pasted in as they
    // are, so a caller writes a text value with its own quotes and can also send a number, null or
    // a list in its place. The vote count is fixed at 10.
    return R"({"id":")" + id + R"(","titleText":{"text":)" + title + R"(},"ratingsSummary":{"aggregateRating":)" +
           rating + R"(,"voteCount":10},"series":{"episodeNumber":{"episodeNumber":)" + number + R"(,"seasonNumber":)" +
           season + "}}}";
}

std::string EpisodesPage(const std::vector<std::string>& nodes, bool next, const std::string& cursor) {
    std::string edges;
    // A comma goes before each node but the first, so an empty list gives valid JSON with no
    // edges.
    for (const std::string& n : nodes) edges += (edges.empty() ? "" : ",") + std::string(R"({"node":)") + n + "}";
    return R"({"pageInfo":{"hasNextPage":)" + std::string(next ? "true" : "false") + R"(,"endCursor":")" + cursor +
           R"("},"edges":[)" + edges + "]}";
}

// A case uses either `episodes` or `script`. With a null script the fake pages through the
// episodes; a script answers the season requests itself and so controls cursors and repeats. The
// request count includes the one for the title.
struct ApiCase {
    const char* name;
    std::string ttid;
    std::vector<fakesite::GqlEpisode> episodes;  // served by the fake's own paging
    fakesite::SeasonScript script;               // or, when set, this answers the season requests
    int status;
    std::string stored;            // StoredEpisodes after the first sight
    std::size_t requests;          // to the API for this id
    std::vector<std::string> log;  // lines (parts of them) the server logged, each once
};

fakesite::GqlEpisode Raw(std::string node) {
    fakesite::GqlEpisode e;
    // Files the node under season 1 in the fake. The season written inside the raw JSON is
    // separate and may differ, as in the case with season 10000.
    e.season = 1;
    e.raw = std::move(node);
    return e;
}

TEST(HostileRemotes, ApiAnswersAreStoredCheckedOrNotAtAll) {
    auto& stack = HostileStack();
    const std::string repeated = "the API repeated a cursor";
    std::vector<ApiCase> cases;
    // The ratings 1e300, -2 and the text "9.9" are all stored as 0, and their 10 votes become 0 as
    // well, so no votes stand beside a missing rating. The episodes themselves are kept. The nodes
    // give no season, so they get season 1, the one asked for.
    cases.push_back({"non-finite, huge, negative and text ratings are no rating",
                     "tt7100001",
                     {Raw(Node("tt7100101", "1", "\"Huge\"", "1e300")), Raw(Node("tt7100102", "2", "\"Neg\"", "-2")),
                      Raw(Node("tt7100103", "3", "\"Text\"", "\"9.9\"")), Raw(Node("tt7100104", "4", "\"Ok\"", "7.5"))},
                     nullptr,
                     200,
                     "1x1 Huge 0 0|1x2 Neg 0 0|1x3 Text 0 0|1x4 Ok 7.5 10",
                     2,
                     {"ERROR invalid rating, stored as no rating ttid=tt7100001 episode=S1.E1 value=1e+300",
                      "ERROR invalid rating, stored as no rating ttid=tt7100001 episode=S1.E2 value=-2"}});
    // Cut to 32 bits, 99999999999 would turn into 1215752191; it must become 0 instead. The
    // unusable seasons -3, -2147483648 and the text "2" give way to the season asked for. Titles
    // that are not text are replaced by "Episode" and the number, or by "Episode" alone when the
    // number is 0. Both 1x0 rows stay, since their ids differ.
    cases.push_back({"numbers out of range and titles of the wrong type are unreadable, never wrapped",
                     "tt7100002",
                     {Raw(Node("tt7100201", "99999999999", "42", "8", "-3")),
                      Raw(Node("tt7100202", "-2147483648", "null", "8", "-2147483648")),
                      Raw(Node("tt7100203", "5", "[\"x\"]", "8", "\"2\""))},
                     nullptr,
                     200,
                     "1x0 Episode 8 10|1x0 Episode 8 10|1x5 Episode 5 8 10",
                     2,
                     {}});
    // The second page does bring a new episode, so only the repeated cursor can stop the paging.
    // The requests are the title, the page without a cursor and the page after "same". The
    // episodes read by then are dropped rather than stored as a partial show.
    cases.push_back({"a repeated cursor stops the paging and stores nothing",
                     "tt7100003",
                     {},
                     [](const std::string&, const std::optional<std::string>& after) {
                         const std::string id = after ? "tt7100302" : "tt7100301";
                         return EpisodesPage({Node(id, after ? "2" : "1", "\"E\"", "8")}, true, "same");
                     },
                     502,
                     "",
                     3,
                     {"ttid=tt7100003 source=graphql reason=unavailable error=\"" + repeated + "\""}});
    // Here the cursors are fresh, "c" and then "cx", but the second page repeats the first one's
    // episode. A check on cursors alone would go on for ever. Title and two pages make three
    // requests.
    cases.push_back({"a page of nothing new ends the paging",
                     "tt7100004",
                     {},
                     [](const std::string&, const std::optional<std::string>& after) {
                         return EpisodesPage({Node("tt7100401", "1", "\"E\"", "8")}, true, after ? *after + "x" : "c");
                     },
                     502,
                     "",
                     3,
                     {"ttid=tt7100004 source=graphql reason=unavailable error=\"the API gave no new episode\""}});
    // The first page is already empty, so the paging ends there: one request for the title and one
    // for the season.
    cases.push_back({"endless fresh cursors with no episodes cost one season request",
                     "tt7100005",
                     {},
                     [](const std::string&, const std::optional<std::string>& after) {
                         return EpisodesPage({}, true, after ? *after + "x" : "c");
                     },
                     502,
                     "",
                     2,
                     {"ttid=tt7100005 source=graphql reason=unavailable error=\"the API gave no new episode\""}});
    // Both copies have the id tt7100601 and differ in title, so the stored name "One" shows that
    // the first was kept. The count in the log is that of the dropped copies.
    cases.push_back({"an episode listed twice is stored once",
                     "tt7100006",
                     {},
                     [](const std::string&, const std::optional<std::string>&) {
                         return EpisodesPage(
                             {Node("tt7100601", "1", "\"One\"", "8"), Node("tt7100601", "1", "\"One again\"", "8"),
                              Node("tt7100602", "2", "\"Two\"", "7")},
                             false, "");
                     },
                     200,
                     "1x1 One 8 10|1x2 Two 7 10",
                     2,
                     {"WARN episodes listed more than once, kept the first ttid=tt7100006 count=1"}});
    cases.push_back(
        {"an answer over the body cap fails the source",
         "tt7100007",
         {},
         [](const std::string&, const std::optional<std::string>&) {
             std::string page = EpisodesPage({Node("tt7100701", "1", "\"One\"", "8")}, false, "");
             // The closing brace is cut off and put back after a padding field, so the answer
             // stays valid JSON. Only its size is wrong: 11,000,000 bytes of padding against a cap
             // of 10,485,760.
             return page.substr(0, page.size() - 1) + R"(,"padding":")" + std::string(11'000'000, 'x') + "\"}";
         },
         502,
         "",
         2,
         {"ttid=tt7100007 source=graphql reason=unavailable error=\"POST http://api.graphql.imdb.com/: page over "
          "10485760 bytes\""}});
    // Rating 10, season 10000 and episode 100000 are still accepted. The vote count is cut to
    // 2147483647, the largest 32-bit integer. An explicit season 0 is kept, not replaced by the
    // one asked for, an empty title stays empty, and a real rating of 0 keeps its 10 votes, unlike
    // an invalid one.
    cases.push_back({"the edges of every range are stored and read back",
                     "tt7100008",
                     {Raw(R"({"id":"tt7100801","titleText":{"text":"Edge \u2028 <b>&"},"ratingsSummary":)"
                          R"({"aggregateRating":10,"voteCount":9007199254740992},"series":{"episodeNumber":)"
                          R"({"episodeNumber":100000,"seasonNumber":10000}}})"),
                      Raw(Node("tt7100802", "1", "\"\"", "0", "0"))},
                     nullptr,
                     200,
                     "0x1  0 10|10000x100000 Edge \u2028 <b>& 10 2147483647",
                     2,
                     {}});
    for (const ApiCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Blocking the show's page makes the pages source fail, so whatever is stored or refused
        // comes from the API.
        stack.site().Route(fakesite::ShowUrl(c.ttid), Challenge());
        // One season and no generated episodes; the case's own list takes their place. For a
        // scripted case that list is empty.
        fakesite::GqlShow show = fakesite::MakeGqlShow(c.ttid, "Hostile", 1, 0);
        show.episodes = c.episodes;
        stack.api().AddShow(show);
        if (c.script) stack.api().Script(c.ttid, c.script);
        const HttpResponse r = showdial::testing::MustFetch("GET", "/tvshow?ttid=" + c.ttid);
        EXPECT_EQ(r.status, c.status) << r.body.substr(0, 200);
        // A failed show must leave no row at all, not one without episodes.
        EXPECT_EQ(StoredShows(c.ttid), c.status == 200 ? "1" : "0");
        EXPECT_EQ(StoredEpisodes(c.ttid), c.stored);
        // Compared before the page is fetched again below, so the figure is the cost of the first
        // sight alone.
        EXPECT_EQ(GraphqlRequestsFor(c.ttid), c.requests);
        // Exactly one match for each: a missing line fails, and so does one logged twice.
        for (const std::string& line : c.log) EXPECT_EQ(stack.LogLines(line).size(), 1u) << line;
        if (c.status == 200) {  // and the stored show reads back as a page and as JSON
            // This second request reads the row back, so odd but accepted values must also survive
            // being rendered.
            EXPECT_EQ(showdial::testing::MustFetch("GET", "/tvshow?ttid=" + c.ttid).status, 200);
        }
    }
    std::printf("requests to an API of endless fresh cursors: %zu per first sight (goal: a few)\n",
                GraphqlRequestsFor("tt7100005"));
}

TEST(HostileRemotes, AShowWhoseOnlySeasonIsUnknownIsStoredAsSeasonZeroWithItsFacts) {
    auto& stack = HostileStack();
    const std::string ttid = "tt7100010";
    stack.site().Route(fakesite::ShowUrl(ttid), Challenge(405, "captcha"));
    fakesite::GqlShow show = fakesite::MakeGqlShow(ttid, "Specials", 1, 2);
    // The season has a name instead of a number and the episodes carry no season either, so they
    // are stored under season 0. The second episode also loses its number, becomes 0x0 and
    // therefore sorts before 0x1.
    show.seasons = {"unknown"};
    for (auto& e : show.episodes) e.season.reset();
    show.episodes[1].episode.reset();
    show.startYear = 2008;
    show.endYear = 2013;
    show.genres = {"Crime", "Drama", "Thriller"};
    show.rating = 9.5;
    show.votes = 2'700'000;
    stack.api().AddShow(show);
    const HttpResponse r = showdial::testing::MustFetch("GET", "/tvshow?ttid=" + ttid);
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
    EXPECT_EQ(StoredEpisodes(ttid), "0x0 Episode 2 5.3 102|0x1 Episode 1 5.2 101");
    // In SQL, || with a null gives null, so a single missing fact would spoil the whole string.
    EXPECT_EQ(stack.Scalar("select start_year || ' ' || end_year || ' ' || genres || ' ' || series_rating || ' ' ||"
                           " series_votes from tv_show where tt_imdb = '" +
                           ttid + "'"),
              "2008 2013 Crime,Drama,Thriller 9.5 2700000");
    // The season was asked for with the API's own filter.
    std::size_t unknown = 0;
    for (const std::string& body : stack.api().Bodies()) {
        // Both the id and the season filter must be in the same body, which leaves out the title
        // request.
        unknown += body.find(ttid) != std::string::npos && body.find("\"season\":\"unknown\"") != std::string::npos;
    }
    EXPECT_EQ(unknown, 1u);
    // A captcha is a block, like the challenge.
    EXPECT_EQ(stack.LogLines("WARN source failed ttid=" + ttid + " source=pages reason=blocked").size(), 1u);
}

// Each case is a show with one season. The padding is 0 where the page should keep its normal
// size.
struct PagesCase {
    const char* name;
    std::string ttid;
    std::vector<fakesite::Card> cards;  // season 1's page
    std::size_t padding;                // bytes of comment added to that page
    int status;
    std::string stored;
};

TEST(HostileRemotes, SeasonPagesAreStoredCheckedOrNotAtAll) {
    auto& stack = HostileStack();
    // The numbers come from the heading, while `episode` sets the rest of the card. Two calls with
    // equal arguments therefore give identical cards, which is how the duplicate is made.
    auto card = [](int episode, std::string heading) {
        fakesite::Card c = fakesite::MakeCard(1, episode);
        c.heading = std::move(heading);
        c.rating = "8.0";
        c.votes = "12";
        return c;
    };
    // The episode number 99999999999 does not fit and becomes 0, while the name after the dot is
    // still read, so the row is "1x0 Huge". The padded page has two good cards, but neither is
    // stored.
    const std::vector<PagesCase> cases = {
        {"an episode number past any show's is unreadable, not wrapped",
         "tt7100020",
         {card(1, "S1.E99999999999 \u2219 Huge"), card(2, "S1.E2 \u2219 Two")},
         0,
         200,
         "1x0 Huge 8 12|1x2 Two 8 12"},
        {"a duplicated card is stored once",
         "tt7100021",
         {card(1, "S1.E1 \u2219 One"), card(1, "S1.E1 \u2219 One"), card(2, "S1.E2 \u2219 Two")},
         0,
         200,
         "1x1 One 8 12|1x2 Two 8 12"},
        {"a page over the body cap stores nothing",
         "tt7100022",
         {card(1, "S1.E1 \u2219 One"), card(2, "S1.E2 \u2219 Two")},
         11'000'000,
         502,
         ""},
    };
    for (const PagesCase& c : cases) {
        SCOPED_TRACE(c.name);
        fakesite::Show show;
        show.ttid = c.ttid;
        show.title = "Cards";
        show.seasons = {c.cards};
        // The normal pages are routed first, so that the padded season page below replaces just
        // one of them.
        fakesite::ServeShow(stack.site(), show);
        if (c.padding > 0) {
            std::string page = fakesite::SeasonPage("Cards", {"1"}, c.cards);
            // The padding is an HTML comment inside the body, so the page would parse to the same
            // cards if its size were allowed.
            page.insert(page.find("</body>"), "<!--" + std::string(c.padding, 'x') + "-->");
            stack.site().Route(fakesite::SeasonUrl(c.ttid, 1), fakesite::HtmlPage(page));
        }
        const HttpResponse r = showdial::testing::MustFetch("GET", "/tvshow?ttid=" + c.ttid);
        // The API does not know these shows, so the pages decide. When they fail as unavailable,
        // the answer is 502.
        EXPECT_EQ(r.status, c.status) << r.body.substr(0, 200);
        EXPECT_EQ(StoredShows(c.ttid), c.status == 200 ? "1" : "0");
        EXPECT_EQ(StoredEpisodes(c.ttid), c.stored);
    }
    EXPECT_EQ(stack.LogLines("WARN episodes listed more than once, kept the first ttid=tt7100021 count=1").size(), 1u);
    EXPECT_EQ(stack
                  .LogLines({"WARN visit failed url=\"" + fakesite::SeasonUrl("tt7100022", 1) + "\"",
                             "error=\"page over 10485760 bytes\""})
                  .size(),
              1u);
    EXPECT_EQ(stack.LogLines("WARN source failed ttid=tt7100022 source=pages reason=unavailable").size(), 1u);
}

// A page the parser gives up on (150,000 elements nested in a table cell) fails the pages source
// as unavailable, stores nothing of the pages and leaves the show to the API.
TEST(HostileRemotes, APageTooComplexToParseFailsThePagesSourceAndTheApiIsAsked) {
    auto& stack = HostileStack();
    // The 150,000 div tags are not closed, so each lies inside the one before it and the depth
    // grows with every tag.
    std::string nest = "<table><tr><td>";
    for (int i = 0; i < 150'000; ++i) nest += "<div>";
    struct Case {
        const char* name;
        std::string ttid;
        bool showPage;    // the nest is in the show's page, else in season 2's page
        bool hostile;     // no nest: the pages are read as usual
        std::string url;  // the page the source names as failed
    };
    // The first two cases put the nest in season 2's page and in the show's page. The third serves
    // the same show without it, which proves that the nest alone makes the pages fail.
    const Case cases[] = {
        {"a season page", "tt7100030", false, true, fakesite::SeasonUrl("tt7100030", 2)},
        {"the show's page", "tt7100031", true, true, fakesite::ShowUrl("tt7100031")},
        {"the same pages without the nest", "tt7100032", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fakesite::Show show = fakesite::MakeShow(c.ttid, "Nested", 2, 2);
        fakesite::ServeShow(stack.site(), show);
        if (c.hostile) {
            // The page keeps the tabs and cards it should have, season 1's for the show's page and
            // season 2's otherwise, so that it differs from a good page only by the nest.
            std::string page = fakesite::SeasonPage("Nested", {"1", "2"}, show.seasons[c.showPage ? 0 : 1]);
            page.insert(page.find("</body>"), nest);
            // Must come after ServeShow, whose route for this address it replaces.
            stack.site().Route(c.url, fakesite::HtmlPage(page));
        }
        // The API lists three episodes a season where the pages list two. The stored count
        // therefore tells the sources apart: 4 from the pages, 6 from the API.
        stack.api().AddShow(fakesite::MakeGqlShow(c.ttid, "Nested", 2, 3));
        const HttpResponse r = showdial::testing::MustFetch("GET", "/tvshow?ttid=" + c.ttid);
        ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
        const std::string source = stack.Scalar("select source from tv_show where tt_imdb = '" + c.ttid + "'");
        const std::string count = stack.Scalar(
            "select count(*) from episodes e join tv_show s on s.id = e.tv_show_id where s.tt_imdb = '" + c.ttid + "'");
        const std::string failed = "WARN source failed ttid=" + c.ttid + " source=pages";
        if (!c.hostile) {
            EXPECT_EQ(source, "pages");
            EXPECT_EQ(count, "4");
            EXPECT_TRUE(stack.LogLines(failed).empty());
            // When the pages succeed the chain stops there, though the API has the show too.
            EXPECT_EQ(GraphqlRequestsFor(c.ttid), 0u);
            continue;
        }
        // In the first case season 1 was readable, yet the whole show is taken from the API: one
        // failed page discards the source's result and the two are not mixed.
        EXPECT_EQ(source, "graphql");
        EXPECT_EQ(count, "6");  // the API's three a season, none of the pages' two
        EXPECT_EQ(stack.LogLines(failed + " reason=unavailable error=\"GET " + c.url + ": page too complex\"").size(),
                  1u);
        EXPECT_GT(GraphqlRequestsFor(c.ttid), 0u);
    }
}

}  // namespace
