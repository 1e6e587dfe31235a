// The show page end to end: first sight and stored show, the bad requests, HEAD, and the table of
// every episode as the database holds them.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "platform/html/document.hpp"
#include "tests/show/show_page.hpp"

namespace showtest {
namespace {

// Season 1's cards are served out of order (E2 before E1): the first sight lists the episodes in
// the crawl's order, a stored show in season and episode order.
std::vector<std::vector<fakesite::Card>> BreakingCards() {
    // The votes come in short and plain forms: "1.2K" is expected back as 1,200 and "999" as 999.
    // The ampersand, the apostrophes and the <b> tags check that text comes through the crawl, the
    // database and the page unchanged.
    return {
        {Card(1, 2, "Cat's in the Bag...", "Sun, Jan 27, 2008", "8.6", "1.2K"),
         Card(1, 1, "Pilot & Plans", "Sun, Jan 20, 2008", "9.0", "31K", "A teacher <b>turns</b>.")},
        {Card(2, 1, "Seven Thirty-Seven", "Sun, Mar 8, 2009", "8.7", "25"),
         Card(2, 2, "Grilled", "Sun, Mar 15, 2009", "9.3", "999")},
    };
}

// ids of the show's episodes in (season, episode) order, and the show id.
struct Ids {
    std::string show;
    std::vector<std::string> episodes;
};

Ids StoredIds(const std::string& ttid) {
    Ids ids;
    ids.show = ShowStack().Scalar("select id from tv_show where tt_imdb = '" + ttid + "'");
    // Sorted by season and episode, so a position in the list does not depend on the order in
    // which the crawl inserted the rows.
    for (const auto& row : ShowStack().Query("select e.id from episodes e join tv_show s on s.id = e.tv_show_id "
                                              "where s.tt_imdb = '" +
                                              ttid + "' order by season, episode")) {
        ids.episodes.push_back(*row[0]);
    }
    return ids;
}

// The order of the requests matters. The first one crawls and stores, and the two later ones read
// the stored show, each adding one to popularity. Another Get in between would shift the
// popularity values and the number of log lines expected at the end.
TEST(ShowPage, FirstSightCrawlsStoresAndShowsTheCrawlThenTheStoredShowIsServedFromTheDatabase) {
    const std::string ttid = "tt1000001";
    Serve(ttid, "Breaking <Bad> & Co", BreakingCards());

    const auto first = Get("/tvshow?ttid=" + ttid);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.Header("Content-Type").value_or(""), "text/html; charset=utf-8");
    EXPECT_EQ(ShowStack().RequestsFor("/title/" + ttid + "/"), 3u);  // show page and two seasons

    const Ids ids = StoredIds(ttid);
    ASSERT_EQ(ids.episodes.size(), 4u);
    // Air order whatever order the crawl read them in; markup in a plot stays text.
    const std::string table =
        "S1.E1|Pilot & Plans|2008-01-20|9.0|31,000|A teacher <b>turns</b>.\n"
        "S1.E2|Cat's in the Bag...|2008-01-27|8.6|1,200|What happens in Cat's in the Bag....\n"
        "S2.E1|Seven Thirty-Seven|2009-03-08|8.7|25|What happens in Seven Thirty-Seven.\n"
        "S2.E2|Grilled|2009-03-15|9.3|999|What happens in Grilled.\n";

    auto page = ParseShowPage(first.body);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title, "Breaking <Bad> & Co");
    EXPECT_EQ(page->episodes, table);
    // 31000 + 1200 + 25 + 999. The total is written as bare digits, unlike the votes in the table,
    // which have a thousands comma.
    EXPECT_EQ(page->votes, "33224");
    // The figures come from the stored float4 ratings, as the database averages them.
    const double avg = (double(9.0f) + double(8.6f) + double(8.7f) + double(9.3f)) / 4;
    // Sorted, the ratings are 8.6, 8.7, 9.0 and 9.3; with an even count the median is the mean of
    // the middle two, about 8.85. The literals are floats widened to double because 8.7f is not
    // the same number as 8.7.
    const double median = (double(8.7f) + double(9.0f)) / 2;
    // The tolerance is far below the gap of roughly 1e-7 that averaging the decimal values as
    // doubles would leave, so a page that does not start from the float4 values fails here.
    EXPECT_NEAR(std::stod(page->avg), avg, 1e-12);
    EXPECT_NEAR(std::stod(page->median), median, 1e-12);
    // One heatmap cell and one chart point for each of the four episodes.
    EXPECT_EQ(page->heatmapCells, 4u);
    EXPECT_EQ(page->chartPoints, 4u);
    // Season figures: every season's average and median, as the database computes them.
    const auto rows = ShowStack().Query(
        "select season, avg(avg_rating), percentile_cont(0.5) within group (order by avg_rating) from episodes "
        "where tv_show_id = " +
        ids.show + " group by season order by season");
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(page->seasons.size(), 2u);
    for (const auto& row : rows) {
        // The key is the season number as text, so the page's data-season has to match what the
        // database prints. A season absent from the map would yield empty strings, on which
        // std::stod throws.
        const auto& [avgText, medianText] = page->seasons[*row[0]];
        // Both texts are parsed first, so they may be formatted differently, but they must give
        // exactly the same double.
        EXPECT_EQ(std::stod(avgText), std::stod(*row[1])) << "season " << *row[0];
        EXPECT_EQ(std::stod(medianText), std::stod(*row[2])) << "season " << *row[0];
    }
    // The request that crawls the show does not count towards popularity, which is still 0 here.
    EXPECT_EQ(ShowStack().ScalarSettled("select popularity from tv_show where tt_imdb = '" + ttid + "'", "0"), "0");

    const auto second = Get("/tvshow?ttid=" + ttid);
    ASSERT_EQ(second.status, 200) << second.body;
    auto stored = ParseShowPage(second.body);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->episodes, table);
    EXPECT_EQ(stored->votes, "33224");
    // Compared as text: the page served right after the crawl and the one from the stored rows
    // must print the same digits.
    EXPECT_EQ(stored->avg, page->avg);
    EXPECT_EQ(stored->median, page->median);
    EXPECT_EQ(ShowStack().RequestsFor("/title/" + ttid + "/"), 3u);  // no second crawl
    EXPECT_EQ(ShowStack().ScalarSettled("select popularity from tv_show where tt_imdb = '" + ttid + "'", "1"), "1");
    ASSERT_EQ(Get("/tvshow?ttid=" + ttid).status, 200);
    EXPECT_EQ(ShowStack().ScalarSettled("select popularity from tv_show where tt_imdb = '" + ttid + "'", "2"), "2");
    EXPECT_EQ(ShowStack().Scalar("select count(*) from tv_show where tt_imdb = '" + ttid + "'"), "1");

    // Log lines carry "ttid" first.
    ASSERT_EQ(ShowStack().LogLines("INFO scraped seasons ttid=" + ttid + " title=").size(), 1u);
    // One line each for the second and third request; the first request logged the scrape instead.
    EXPECT_EQ(ShowStack().LogLines("INFO tv show exists ttid=" + ttid + " title=").size(), 2u);
    EXPECT_EQ(ShowStack().LogLines("INFO ttshowid id=" + ids.show).size(), 1u);
}

// The rows go in by SQL and nothing is set up on the fake site, so the page can only come from the
// database. A null date and both infinities must each leave the date field empty.
TEST(ShowPage, StoredDatesThatTheCrawlNeverWritesAreShownAsUnknown) {
    const std::string ttid = "tt1000002";
    ShowStack().Exec("insert into tv_show (name, tt_imdb) values ('Dates', '" + ttid + "')");
    const std::string show = ShowStack().Scalar("select id from tv_show where tt_imdb = '" + ttid + "'");
    ShowStack().Exec(
        "insert into episodes (tv_show_id, season, episode, released, name, plot, avg_rating, vote_count) values "
        "(" +
        show +
        ", 1, 1, null, E'tab\\there \u2028 \"q\"', '', 7.7, 5), "
        "(" +
        show +
        ", 1, 2, 'infinity', 'b', '', 0.1, 6), "
        "(" +
        show + ", 1, 3, '-infinity', 'c', '', 10, 7)");
    const auto r = Get("/tvshow?ttid=" + ttid);
    ASSERT_EQ(r.status, 200) << r.body;
    auto page = ParseShowPage(r.body);
    ASSERT_TRUE(page);
    // Ratings have one decimal, so 10 appears as 10.0. The empty date leaves two bars side by
    // side, and the empty plot leaves nothing after the last bar.
    EXPECT_EQ(page->episodes,
              "S1.E1|tab\there \u2028 \"q\"||7.7|5|\n"
              "S1.E2|b||0.1|6|\n"
              "S1.E3|c||10.0|7|\n");
    EXPECT_EQ(page->votes, "18");
    EXPECT_EQ(ShowStack().RequestsFor("/title/" + ttid + "/"), 0u);
}

TEST(ShowPage, MissingOrEmptyIdIsABareBadRequestThatTouchesNothing) {
    // The parameter's name is matched with its case, so TTID and Ttid do not count. In the last
    // case the first ttid is empty and still wins over the filled one after it.
    const std::string cases[] = {"/tvshow",
                                 "/tvshow?",
                                 "/tvshow?ttid=",
                                 "/tvshow?ttid",
                                 "/tvshow?TTID=tt1000003",
                                 "/tvshow?Ttid=tt1000003&x=1",
                                 "/tvshow?ttid=&ttid=tt1000003"};
    // Other tests in this process share the database and the fake site, so the counts are taken
    // before and after rather than compared with fixed numbers.
    const std::string shows = ShowStack().Scalar("select count(*) from tv_show");
    const auto requests = ShowStack().site().RequestedUrls().size();
    for (const auto& target : cases) {
        const auto r = Get(target);
        EXPECT_EQ(r.status, 400) << target;
        EXPECT_EQ(r.body, "Bad Request") << target;
        EXPECT_EQ(r.Header("Content-Type").value_or(""), "text/plain; charset=utf-8") << target;
    }
    EXPECT_EQ(ShowStack().Scalar("select count(*) from tv_show"), shows);
    EXPECT_EQ(ShowStack().site().RequestedUrls().size(), requests);
    // Three of the cases carry this id and no other test here uses it, so an empty result means
    // that none of them got it into the log.
    EXPECT_TRUE(ShowStack().LogLines("tt1000003").empty());
}

TEST(ShowPage, FirstParameterNamedTtidIsUsedDecoded) {
    Serve("tt1000004", "Decoded", {{Card(1, 1, "One", "Sun, Jan 20, 2008", "8.0", "10")}});
    // %31 is "1"; the second ttid is ignored.
    const auto r = Get("/tvshow?x=1&ttid=tt100000%34&ttid=tt1000005");
    ASSERT_EQ(r.status, 200) << r.body;
    // The escape %34 is "4", so the request has to store tt1000004, the show that was served
    // above.
    EXPECT_EQ(ShowStack().Scalar("select count(*) from tv_show where tt_imdb = 'tt1000004'"), "1");
    EXPECT_EQ(ShowStack().RequestsFor("tt1000005"), 0u);
    // "+" is a blank and a lone "%" stays itself: no title id, so 400 and nothing asked of a remote.
    const auto before = ShowStack().site().RequestedUrls().size();
    EXPECT_EQ(Get("/tvshow?ttid=a+b%zz").status, 400);
    EXPECT_EQ(ShowStack().site().RequestedUrls().size(), before);
    // Blanks around the id and capitals are the same show.
    EXPECT_EQ(Get("/tvshow?ttid=+TT1000004+").status, 200);
    // Comparing in lower case would also count a second row stored as TT1000004, so 1 means that
    // both spellings reached the same show.
    EXPECT_EQ(ShowStack().Scalar("select count(*) from tv_show where lower(tt_imdb) = 'tt1000004'"), "1");
}

TEST(ShowPage, ASeasonsViewHoldsExactlyThatSeasonAndAMissingSeasonIsNotFound) {
    const std::string ttid = "tt1000007";
    Serve(ttid, "Seasons", BreakingCards());
    // Crawls and stores the show first, so that the season views below are answered from stored
    // rows.
    ASSERT_EQ(Get("/tvshow?ttid=" + ttid).status, 200);
    const auto season = Get("/tvshow?ttid=" + ttid + "&season=2");
    ASSERT_EQ(season.status, 200) << season.body;
    auto doc = platform::html::Document::Parse(season.body);
    ASSERT_TRUE(doc);
    std::vector<std::string> codes;
    // The first cell of a row holds the episode's code, so the list shows both which episodes are
    // in the table and their order.
    for (const auto& row : doc->Select("#episode-table tbody tr")) codes.push_back(row.Select("td")[0].Text());
    EXPECT_EQ(codes, (std::vector<std::string>{"S2.E1", "S2.E2"}));
    EXPECT_EQ(doc->Select("head > title")[0].Text(), "Seasons — Season 2 — episode ratings · Showdial");
    // Season 2 is the last of two: it links back to season 1 and has no link onward.
    EXPECT_EQ(doc->Select("#prev[href=\"/tvshow?ttid=" + ttid + "&season=1\"]").size(), 1u);
    EXPECT_TRUE(doc->Select("#next").empty());
    EXPECT_EQ(doc->Select("#back[href=\"/tvshow?ttid=" + ttid + "\"]").size(), 1u);
    // Only the season's own two episodes are drawn, not the show's four.
    EXPECT_EQ(doc->Select("#ratings-chart circle.pt").size(), 2u);
    // The season's figures over its own episodes: (8.7 + 9.3) / 2.
    EXPECT_NE(doc->Select("#season-stats .figures")[0].Text().find("9.00"), std::string::npos);
    // One past the last season, one before the first, not a number, and negative. Each gives 404,
    // whereas a missing ttid gives 400.
    for (const char* missing : {"3", "0", "x", "-1"}) {
        SCOPED_TRACE(missing);
        const auto r = Get("/tvshow?ttid=" + ttid + "&season=" + missing);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "Not Found");
    }
    // A season of a show that is not stored is a first sight like the page's.
    EXPECT_EQ(ShowStack().RequestsFor("/title/" + ttid + "/"), 3u);
}

TEST(ShowPage, TheHeaderShowsTheShowsOwnFactsAsStored) {
    const std::string ttid = "tt1000008";
    ShowStack().Exec("insert into tv_show (name, tt_imdb, start_year, end_year, genres, series_rating, series_votes) "
                     "values ('Facts', '" + ttid + "', 2008, 2013, 'Crime,Drama,Thriller', 9.5, 2712345)");
    const std::string show = ShowStack().Scalar("select id from tv_show where tt_imdb = '" + ttid + "'");
    // The only episode is rated 9.0 with 100 votes, so the 9.5 and 2.7M expected below must come
    // from the show's own columns and not from its episodes.
    ShowStack().Exec("insert into episodes (tv_show_id, season, episode, released, name, plot, avg_rating, vote_count) "
                     "values (" + show + ", 1, 1, '2008-01-20', 'Pilot', '', 9.0, 100)");
    const auto r = Get("/tvshow?ttid=" + ttid);
    ASSERT_EQ(r.status, 200) << r.body;
    auto doc = platform::html::Document::Parse(r.body);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->Select("#facts").size(), 1u);
    // The genres are stored with bare commas and shown with a blank after each, and 2712345 votes
    // are shortened to 2.7M.
    EXPECT_EQ(doc->Select("#facts")[0].Text(), "2008–2013 · Crime, Drama, Thriller · IMDb 9.5 from 2.7M votes");
    // The story follows the facts, before the chart.
    EXPECT_EQ(doc->Select("#show-stats h1 + #facts + #story").size(), 1u);
}

TEST(ShowPage, HeadBehavesAsGetWithoutABody) {
    const std::string ttid = "tt1000006";
    Serve(ttid, "Headless", {{Card(1, 1, "One", "Sun, Jan 20, 2008", "8.0", "10")}});
    // Both HEAD requests use this one connection, so body bytes wrongly sent after the first
    // answer would get in the way of reading the second.
    auto client = showdial::testing::RawClient::Connect();
    ASSERT_TRUE(client);
    const std::string head = "HEAD /tvshow?ttid=" + ttid + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(client->Send(head));
    auto first = client->ReadResponse(true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_TRUE(first->body.empty());
    EXPECT_EQ(first->Header("Content-Type").value_or(""), "text/html; charset=utf-8");
    EXPECT_EQ(ShowStack().Scalar("select count(*) from tv_show where tt_imdb = '" + ttid + "'"), "1");
    // Same length as the GET page would have (HEAD counts the body it leaves out).
    const auto get = Get("/tvshow?ttid=" + ttid);
    ASSERT_EQ(get.status, 200);
    ASSERT_TRUE(client->Send(head));
    auto second = client->ReadResponse(true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    EXPECT_TRUE(second->body.empty());
    EXPECT_EQ(second->Header("Content-Length"), std::to_string(get.body.size()));
    // The first HEAD crawled the show and left popularity at 0; the GET made it 1 and the second
    // HEAD 2, so a HEAD for a stored show counts like a GET.
    EXPECT_EQ(ShowStack().ScalarSettled("select popularity from tv_show where tt_imdb = '" + ttid + "'", "2"), "2");
    EXPECT_EQ(ShowStack().RequestsFor("/title/" + ttid + "/"), 2u);  // one crawl: show page, season 1
}

}  // namespace
}  // namespace showtest
