// The show page end to end: first sight and stored show, the bad requests, HEAD, and the byte
// form of the episodes JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "tests/show/show_page.hpp"

namespace showtest {
namespace {

// Season 1's cards are served out of order (E2 before E1): the first sight lists the episodes in
// the crawl's order, a stored show in season and episode order.
std::vector<std::vector<fakesite::Card>> BreakingCards() {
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
    for (const auto& row : ShowStack().Query("select e.id from episodes e join tv_show s on s.id = e.tv_show_id "
                                              "where s.tt_imdb = '" +
                                              ttid + "' order by season, episode")) {
        ids.episodes.push_back(*row[0]);
    }
    return ids;
}

std::string EpisodeJson(const std::string& id, const std::string& show, const std::string& rest) {
    return R"({"id":)" + id + R"(,"tv_show_id":)" + show + "," + rest + "}";
}

TEST(ShowPage, FirstSightCrawlsStoresAndShowsTheCrawlThenTheStoredShowIsServedFromTheDatabase) {
    const std::string ttid = "tt1000001";
    Serve(ttid, "Breaking <Bad> & Co", BreakingCards());

    const auto first = Get("/tvshow?ttid=" + ttid);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.Header("Content-Type").value_or(""), "text/html; charset=utf-8");
    EXPECT_EQ(ShowStack().RequestsFor("/title/" + ttid + "/"), 3u);  // show page and two seasons

    const Ids ids = StoredIds(ttid);
    ASSERT_EQ(ids.episodes.size(), 4u);
    const std::string e11 =
        EpisodeJson(ids.episodes[0], ids.show,
                    R"("season":1,"episode":1,"released":"2008-01-20","name":"Pilot \u0026 Plans",)"
                    R"("plot":"A teacher \u003cb\u003eturns\u003c/b\u003e.","avg_rating":9,"vote_count":31000)");
    const std::string e12 =
        EpisodeJson(ids.episodes[1], ids.show,
                    R"("season":1,"episode":2,"released":"2008-01-27","name":"Cat's in the Bag...",)"
                    R"("plot":"What happens in Cat's in the Bag....","avg_rating":8.6,"vote_count":1200)");
    const std::string e21 =
        EpisodeJson(ids.episodes[2], ids.show,
                    R"("season":2,"episode":1,"released":"2009-03-08","name":"Seven Thirty-Seven",)"
                    R"("plot":"What happens in Seven Thirty-Seven.","avg_rating":8.7,"vote_count":25)");
    const std::string e22 = EpisodeJson(ids.episodes[3], ids.show,
                                        R"("season":2,"episode":2,"released":"2009-03-15","name":"Grilled",)"
                                        R"("plot":"What happens in Grilled.","avg_rating":9.3,"vote_count":999)");

    auto page = ParseShowPage(first.body);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title, "Breaking <Bad> & Co");
    EXPECT_EQ(page->episodes, "[" + e12 + "," + e11 + "," + e21 + "," + e22 + "]");  // crawl order
    EXPECT_EQ(page->votes, "33224");
    // The figures come from the stored float4 ratings, as the database averages them.
    const double avg = (double(9.0f) + double(8.6f) + double(8.7f) + double(9.3f)) / 4;
    const double median = (double(8.7f) + double(9.0f)) / 2;
    EXPECT_NEAR(std::stod(page->avg), avg, 1e-12);
    EXPECT_NEAR(std::stod(page->median), median, 1e-12);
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
        const auto& [avgText, medianText] = page->seasons[*row[0]];
        EXPECT_EQ(std::stod(avgText), std::stod(*row[1])) << "season " << *row[0];
        EXPECT_EQ(std::stod(medianText), std::stod(*row[2])) << "season " << *row[0];
    }
    EXPECT_EQ(ShowStack().ScalarSettled("select popularity from tv_show where tt_imdb = '" + ttid + "'", "0"), "0");

    const auto second = Get("/tvshow?ttid=" + ttid);
    ASSERT_EQ(second.status, 200) << second.body;
    auto stored = ParseShowPage(second.body);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->episodes, "[" + e11 + "," + e12 + "," + e21 + "," + e22 + "]");  // season, episode order
    EXPECT_EQ(stored->votes, "33224");
    EXPECT_EQ(stored->avg, page->avg);
    EXPECT_EQ(stored->median, page->median);
    EXPECT_EQ(ShowStack().RequestsFor("/title/" + ttid + "/"), 3u);  // no second crawl
    EXPECT_EQ(ShowStack().ScalarSettled("select popularity from tv_show where tt_imdb = '" + ttid + "'", "1"), "1");
    ASSERT_EQ(Get("/tvshow?ttid=" + ttid).status, 200);
    EXPECT_EQ(ShowStack().ScalarSettled("select popularity from tv_show where tt_imdb = '" + ttid + "'", "2"), "2");
    EXPECT_EQ(ShowStack().Scalar("select count(*) from tv_show where tt_imdb = '" + ttid + "'"), "1");

    // Log lines carry "ttid" first.
    ASSERT_EQ(ShowStack().LogLines("INFO scraped seasons ttid=" + ttid + " title=").size(), 1u);
    EXPECT_EQ(ShowStack().LogLines("INFO tv show exists ttid=" + ttid + " title=").size(), 2u);
    EXPECT_EQ(ShowStack().LogLines("INFO ttshowid id=" + ids.show).size(), 1u);
}

TEST(ShowPage, StoredDatesThatTheCrawlNeverWritesAreEncodedAsNullAndInfinity) {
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
    const auto ids = StoredIds(ttid);
    ASSERT_EQ(ids.episodes.size(), 3u);
    EXPECT_EQ(
        page->episodes,
        "[" +
            EpisodeJson(
                ids.episodes[0], show,
                R"("season":1,"episode":1,"released":null,"name":"tab\there \u2028 \"q\"","plot":"","avg_rating":7.7,"vote_count":5)") +
            "," +
            EpisodeJson(
                ids.episodes[1], show,
                R"("season":1,"episode":2,"released":"infinity","name":"b","plot":"","avg_rating":0.1,"vote_count":6)") +
            "," +
            EpisodeJson(
                ids.episodes[2], show,
                R"("season":1,"episode":3,"released":"-infinity","name":"c","plot":"","avg_rating":10,"vote_count":7)") +
            "]");
    EXPECT_EQ(page->votes, "18");
    EXPECT_EQ(ShowStack().RequestsFor("/title/" + ttid + "/"), 0u);
}

TEST(ShowPage, MissingOrEmptyIdIsABareBadRequestThatTouchesNothing) {
    const std::string cases[] = {"/tvshow",
                                 "/tvshow?",
                                 "/tvshow?ttid=",
                                 "/tvshow?ttid",
                                 "/tvshow?TTID=tt1000003",
                                 "/tvshow?Ttid=tt1000003&x=1",
                                 "/tvshow?ttid=&ttid=tt1000003"};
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
    EXPECT_TRUE(ShowStack().LogLines("tt1000003").empty());
}

TEST(ShowPage, FirstParameterNamedTtidIsUsedDecoded) {
    Serve("tt1000004", "Decoded", {{Card(1, 1, "One", "Sun, Jan 20, 2008", "8.0", "10")}});
    // %31 is "1"; the second ttid is ignored.
    const auto r = Get("/tvshow?x=1&ttid=tt100000%34&ttid=tt1000005");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ShowStack().Scalar("select count(*) from tv_show where tt_imdb = 'tt1000004'"), "1");
    EXPECT_EQ(ShowStack().RequestsFor("tt1000005"), 0u);
    // "+" is a blank and a lone "%" stays itself: the crawl finds nothing for such ids.
    EXPECT_EQ(Get("/tvshow?ttid=a+b%zz").status, 404);
    EXPECT_EQ(ShowStack().LogLines("ERROR show not found ttid=\"a b%zz\"").size(), 1u);
}

TEST(ShowPage, HeadBehavesAsGetWithoutABody) {
    const std::string ttid = "tt1000006";
    Serve(ttid, "Headless", {{Card(1, 1, "One", "Sun, Jan 20, 2008", "8.0", "10")}});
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
    EXPECT_EQ(ShowStack().ScalarSettled("select popularity from tv_show where tt_imdb = '" + ttid + "'", "2"), "2");
    EXPECT_EQ(ShowStack().RequestsFor("/title/" + ttid + "/"), 2u);  // one crawl: show page, season 1
}

}  // namespace
}  // namespace showtest
