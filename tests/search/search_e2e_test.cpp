// Finding a show by name through the running server: the page and its JSON form over a small
// datasets table, ids and pasted addresses sent on to the show, the suggestion endpoint when no
// datasets are imported, and queries that are too short, too long or hostile.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/html/document.hpp"
#include "tests/search/search_fixture.hpp"
#include "tests/support/fakesite/suggestions.hpp"

namespace searchtest {
namespace {

// One result as the page shows it. A part missing from the markup stays empty, so the test
// comparing it fails with a readable value.
struct Listed {
    std::string ttid, href, title, meta;
};

// Takes only links that are direct children of a list item in the results. HTML that cannot be
// parsed is recorded as a test failure and gives an empty list, so the caller's size check stops
// it before it indexes.
std::vector<Listed> Results(const std::string& html) {
    std::vector<Listed> out;
    auto doc = platform::html::Document::Parse(html);
    if (!doc) {
        ADD_FAILURE() << doc.error().message;
        return out;
    }
    for (const auto& a : doc->Select("#search-results li > a")) {
        Listed l{std::string(a.Attr("data-ttid").value_or("")), std::string(a.Attr("href").value_or("")), "", ""};
        if (auto t = a.Select("strong"); !t.empty()) l.title = t[0].Text();
        if (auto m = a.Select(".sr-meta"); !m.empty()) l.meta = m[0].Text();
        out.push_back(std::move(l));
    }
    return out;
}

// Also false when the HTML cannot be parsed, so a true answer proves both that the page parses and
// that the element is there.
bool Has(const std::string& html, const char* selector) {
    auto doc = platform::html::Document::Parse(html);
    return doc && !doc->Select(selector).empty();
}

TEST(SearchPage, ListsMatchingSeriesBestFirstWithYearsVotesAndLinks) {
    const auto r = Get("/search?q=the+office");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    const auto listed = Results(r.body);
    // Both series have the same title, so the order rests on votes: 700,000 before 180,000.
    ASSERT_EQ(listed.size(), 2u) << r.body;
    EXPECT_EQ(listed[0].ttid, "tt0386676");
    EXPECT_EQ(listed[0].href, "/tvshow?ttid=tt0386676");
    EXPECT_EQ(listed[0].title, "The Office");
    EXPECT_EQ(listed[0].meta, "2005\u20132013 \u00b7 700,000 votes");
    EXPECT_EQ(listed[1].ttid, "tt0290978");

    struct Case {
        std::string q;
        std::string ttid, title;
    };
    // The cases cover case and accent folding, words out of order, an unfinished last word ("ba"
    // for "Bad"), both encodings of a space, and quotes that must come back unescaped in the
    // title.
    const Case cases[] = {
        {"%C3%89LITE", "tt7134908", "Élite"},  // ÉLITE
        {"elite", "tt7134908", "Élite"},
        {"bad+breaking", "tt0903747", "Breaking Bad"},
        {"breaking%20ba", "tt0903747", "Breaking Bad"},
        {"%22kaiju%22", "tt1000005", "Stories of \"Kaiju\" Island"},
    };
    for (const Case& c : cases) {
        const auto page = Get("/search?q=" + c.q);
        ASSERT_EQ(page.status, 200) << c.q;
        const auto hits = Results(page.body);
        ASSERT_FALSE(hits.empty()) << c.q;
        // The first hit alone is compared, so a query may match further rows without failing here.
        EXPECT_EQ(hits[0].ttid, c.ttid) << c.q;
        EXPECT_EQ(hits[0].title, c.title) << c.q;
    }
    const auto none = Get("/search?q=no+such+thing");
    EXPECT_EQ(none.status, 200);
    EXPECT_TRUE(Has(none.body, "#search-empty"));
    EXPECT_TRUE(SearchStack().site().Requests().empty()) << "imported datasets never ask the remote";
}

// The bodies are compared as text, which fixes the field order and spacing as well as the values.
// "Quiet Years" has neither years nor votes in the fixture and must give null, not 0 or an absent
// field.
TEST(SearchApi, AnswersTheSameAsJsonWithNullForTheUnknown) {
    const auto r = Get("/api/search?q=bad+breaking");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.body,
              R"([{"ttid":"tt0903747","title":"Breaking Bad","start_year":2008,"end_year":2013,"votes":2300000}])");
    EXPECT_EQ(Get("/api/search?q=quiet").body,
              R"([{"ttid":"tt1000006","title":"Quiet Years","start_year":null,"end_year":null,"votes":null}])");
    EXPECT_EQ(
        Get("/api/search?q=kaiju").body,
        R"([{"ttid":"tt1000005","title":"Stories of \"Kaiju\" Island","start_year":1999,"end_year":2000,"votes":1200}])");
    // Parsed here because the order of the two rows is what matters, not their text.
    const auto bad = nlohmann::json::parse(Get("/api/search?q=bad").body);
    ASSERT_EQ(bad.size(), 2u);
    EXPECT_EQ(bad[0]["ttid"], "tt0903747");  // by votes: 2.3M before 90K
    EXPECT_EQ(bad[1]["ttid"], "tt1000001");
}

TEST(SearchPage, AnIdOrAPastedAddressGoesStraightToTheShow) {
    struct Case {
        std::string q, location;
    };
    // The second case is an id in capitals between two spaces, and must be trimmed and lowercased.
    // Its show and tt11280740 are not in the fixture, so the redirect cannot depend on finding a
    // row. The last address has no scheme, a longer id and a path after it.
    const Case cases[] = {
        {"tt0903747", "/tvshow?ttid=tt0903747"},
        {"+TT0944947+", "/tvshow?ttid=tt0944947"},
        {"https%3A%2F%2Fwww.imdb.com%2Ftitle%2Ftt0903747%2F%3Fref_%3Dnv_sr_srsg_0", "/tvshow?ttid=tt0903747"},
        {"imdb.com/title/tt11280740/episodes/?season=2", "/tvshow?ttid=tt11280740"},
    };
    for (const Case& c : cases) {
        const auto r = Get("/search?q=" + c.q);
        // Get hands back the redirect itself, so the target page is not fetched.
        EXPECT_EQ(r.status, 303) << c.q;
        EXPECT_EQ(r.Header("Location"), c.location) << c.q;
    }
}

TEST(SearchPage, ShortLongAndHostileQueriesAreAnsweredInertly) {
    const std::string hundredAndOne(101, 'x');
    // The 120 y's come first so that a log line holding more than 100 bytes of this query would
    // contain 101 y's in a row, which the last check searches for.
    const std::string threeKb = std::string(120, 'y') + std::string(3000, 'z');
    struct Case {
        std::string q;
        const char* selector;  // what the page shows
    };
    // The hint means no search was made; the empty notice means one was made and found nothing.
    // "b_d" would find "Bad" if the underscore reached SQL as a wildcard. "%00%00" gets the hint
    // though it is two bytes long, while "bad%00guy" is searched. "%ff%fe%" is invalid UTF-8
    // followed by a percent sign with no digits.
    const Case cases[] = {
        {"", "#search-hint"},
        {"a", "#search-hint"},
        {"%C3%A9", "#search-hint"},  // one character in two bytes
        {hundredAndOne, "#search-hint"},
        {threeKb, "#search-hint"},
        {"%3Cscript%3Ealert(1)%3C%2Fscript%3E", "#search-empty"},
        {"bad%00guy", "#search-empty"},
        {"%00%00", "#search-hint"},
        {"%ff%fe%", "#search-empty"},
        {"b_d", "#search-empty"},
    };
    for (const Case& c : cases) {
        const auto page = Get("/search?q=" + c.q);
        EXPECT_EQ(page.status, 200) << c.q.substr(0, 40);
        EXPECT_TRUE(Has(page.body, c.selector)) << c.q.substr(0, 40) << "\n" << page.body.substr(0, 2000);
        EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
        const auto api = Get("/api/search?q=" + c.q);
        EXPECT_EQ(api.status, 200) << c.q.substr(0, 40);
        // The JSON form gives the same empty list for a refused query and a fruitless one; the
        // page's selector tells them apart.
        EXPECT_EQ(api.body, "[]") << c.q.substr(0, 40);
    }
    // The escaped query is put back into the input, and nothing of it reaches the markup raw.
    const auto page = Get("/search?q=%22%3E%3Cimg+src%3Dx%3E");
    // The query decodes to "><img src=x>. Written raw into the value attribute, it would close the
    // input and create an img element; parsing the page shows it stayed text.
    auto doc = platform::html::Document::Parse(page.body);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->Select("img").empty());
    ASSERT_EQ(doc->Select("#q").size(), 1u);
    EXPECT_EQ(doc->Select("#q")[0].Attr("value").value_or(""), "\"><img src=x>");
    // No log line carries more than the first 100 bytes of a query.
    EXPECT_EQ(SearchStack().server().Stderr().find(std::string(101, 'y')), std::string::npos);
}

// The datasets table emptied for the length of a test, as before the first import.
class WithoutDatasets : public ::testing::Test {
protected:
    // The stack is shared by the whole process, so TearDown must put the rows back for the tests
    // that follow.
    void SetUp() override { SearchStack().Exec("truncate imdb_series"); }
    void TearDown() override { SearchStack().Exec(sdtest::InsertSeries(SeriesFixture())); }
};

TEST_F(WithoutDatasets, TheSuggestionEndpointAnswersAndSaysSo) {
    auto& site = SearchStack().site();
    // Keyed by the lowercase query, though the first request below asks for "Breaking Bad". Of the
    // three entries the film and the person must be dropped; the series takes its end year from
    // "2008-2013", and its votes are null as the entry has none.
    fakesite::ServeSuggestions(site, "breaking%20bad",
                               {{"tt0903747", "Breaking Bad", "TV series", "tvSeries", 2008, "2008-2013"},
                                {"tt9999991", "El Camino: A Breaking Bad Movie", "feature", "movie", 2019, ""},
                                {"nm0186505", "Bryan Cranston", "", "", std::nullopt, ""}});
    // The fake site is shared too, so earlier requests are cleared before this test counts its
    // own.
    site.ClearRequests();
    const auto api = Get("/api/search?q=Breaking+Bad");
    ASSERT_EQ(api.status, 200);
    EXPECT_EQ(api.body,
              R"([{"ttid":"tt0903747","title":"Breaking Bad","start_year":2008,"end_year":2013,"votes":null}])");
    const auto page = Get("/search?q=breaking+bad");
    ASSERT_EQ(page.status, 200);
    const auto listed = Results(page.body);
    ASSERT_EQ(listed.size(), 1u);
    // With votes unknown, the separator and the count are left out.
    EXPECT_EQ(listed[0].meta, "2008\u20132013");
    EXPECT_TRUE(Has(page.body, "#search-origin"));
    // Asked once: the page's answer came from the hour's cache.
    EXPECT_EQ(site.RequestedUrls(), std::vector<std::string>{fakesite::SuggestionUrl("breaking%20bad")});
}

TEST_F(WithoutDatasets, WhenNeitherCanAnswerThePageSaysSo) {
    // With the table empty and the endpoint answering 503, neither source is left.
    fakesite::Page blocked;
    blocked.status = 503;
    fakesite::ServeSuggestions(SearchStack().site(), "lost", {}, blocked);
    const auto page = Get("/search?q=Lost");
    EXPECT_EQ(page.status, 503);
    EXPECT_TRUE(Has(page.body, "#search-unavailable")) << page.body.substr(0, 2000);
    EXPECT_EQ(Get("/api/search?q=Lost").body, "[]");
    // The log keeps the query as it was typed, capital included, although the endpoint is asked
    // for "lost".
    EXPECT_FALSE(SearchStack().LogLines({"ERROR search failed", "q=Lost"}).empty()) << SearchStack().server().Stderr();
}

}  // namespace
}  // namespace searchtest
