// The show page's three guarantees beyond a plain crawl-and-store: a first sight is stored whole
// or not at all, a crawl that finds nothing stores nothing, and concurrent first sights of one id
// crawl and store once. Plus: episode texts that look like markup stay text everywhere.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <thread>

#include "platform/html/document.hpp"
#include "tests/show/show_page.hpp"

namespace showtest {
namespace {

std::string Count(const std::string& table_where) { return ShowStack().Scalar("select count(*) from " + table_where); }

std::vector<std::vector<fakesite::Card>> FiveCards() {
    std::vector<fakesite::Card> cards;
    for (int e = 1; e <= 5; ++e) {
        cards.push_back(Card(1, e, e == 5 ? "Boom" : "Part " + std::to_string(e), "Sun, Jan 20, 2008",
                             std::to_string(4 + e) + ".5", "1K"));
    }
    return {cards};
}

// A log line "YYYY/MM/DD HH:MM:SS LEVEL message ttid=<ttid> ..." with ttid as the first attribute.
bool HasLogLine(const std::string& level_and_message, const std::string& ttid, const std::string& then = "") {
    const std::regex line("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d " + level_and_message + " ttid=" + ttid +
                          (then.empty() ? "( .*)?$" : " " + then + ".*$"));
    for (const auto& l : ShowStack().LogLines(ttid)) {
        if (std::regex_match(l, line)) return true;
    }
    return false;
}

TEST(ShowChanges, AFailingEpisodeInsertLeavesNothingStoredAndTheNextRequestCrawlsAgain) {
    const std::string ttid = "tt2000001";
    Serve(ttid, "Half Stored", FiveCards());
    ShowStack().Exec(R"(
        create function refuse_boom() returns trigger language plpgsql as $$
        begin
            if new.name = 'Boom' then raise exception 'episode refused by test trigger'; end if;
            return new;
        end $$;
        create trigger refuse_boom before insert on episodes for each row execute function refuse_boom();)");

    const auto failed = Get("/tvshow?ttid=" + ttid);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "Internal Server Error");
    EXPECT_TRUE(HasLogLine("ERROR failed to create episodes", ttid, "error=\"[^\"]*episode refused by test trigger"));
    EXPECT_EQ(Count("tv_show where tt_imdb = '" + ttid + "'"), "0");
    EXPECT_EQ(Count("episodes where name like 'Part %'"), "0");

    ShowStack().Exec("drop trigger refuse_boom on episodes; drop function refuse_boom();");
    const auto again = Get("/tvshow?ttid=" + ttid);
    ASSERT_EQ(again.status, 200) << again.body;
    auto page = ParseShowPage(again.body);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->chartPoints, 5u);
    EXPECT_EQ(Count("tv_show where tt_imdb = '" + ttid + "'"), "1");
    EXPECT_EQ(ShowStack().RequestsFor("/title/" + ttid + "/"), 4u);  // two crawls of show page + season 1
}

TEST(ShowChanges, AFailingShowInsertIsLoggedAsSuchAndStoresNothing) {
    const std::string ttid = "tt2000002";
    Serve(ttid, "Refused Show", FiveCards());
    ShowStack().Exec(R"(
        create function refuse_show() returns trigger language plpgsql as $$
        begin raise exception 'show refused by test trigger'; end $$;
        create trigger refuse_show before insert on tv_show for each row
            when (new.tt_imdb = 'tt2000002') execute function refuse_show();)");
    const auto failed = Get("/tvshow?ttid=" + ttid);
    ShowStack().Exec("drop trigger refuse_show on tv_show; drop function refuse_show();");
    EXPECT_EQ(failed.status, 500);
    EXPECT_TRUE(HasLogLine("ERROR failed to create tv show", ttid, "error=\"[^\"]*show refused by test trigger"));
    EXPECT_FALSE(HasLogLine("ERROR failed to create episodes", ttid));
    EXPECT_EQ(Count("tv_show where tt_imdb = '" + ttid + "'"), "0");
}

TEST(ShowChanges, ACrawlThatFindsNoEpisodeStoresNothingAndAnswers404) {
    const std::string ttid = "tt2000003";
    // Nothing routed yet: the site answers 404 to every page of this id.
    const auto missing = Get("/tvshow?ttid=" + ttid);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "Not Found");
    EXPECT_TRUE(HasLogLine("ERROR show not found", ttid));
    EXPECT_EQ(Count("tv_show where tt_imdb = '" + ttid + "'"), "0");

    // A show page whose seasons have no cards: still nothing.
    Serve(ttid, "Empty For Now", {{}});
    EXPECT_EQ(Get("/tvshow?ttid=" + ttid).status, 404);
    EXPECT_EQ(Count("tv_show where tt_imdb = '" + ttid + "'"), "0");

    // The site recovers: the next request crawls again and stores the show.
    Serve(ttid, "Back Again", {{Card(1, 1, "Return", "Sun, Jan 20, 2008", "7.5", "12")}});
    const auto found = Get("/tvshow?ttid=" + ttid);
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(ParseShowPage(found.body).value_or(ShowPage{}).title, "Back Again");
    EXPECT_EQ(Count("tv_show where tt_imdb = '" + ttid + "'"), "1");
}

TEST(ShowChanges, TenConcurrentFirstSightsCrawlOnceAndStoreOneShow) {
    const std::string ttid = "tt2000004";
    std::vector<std::vector<fakesite::Card>> seasons;
    for (int s = 1; s <= 2; ++s) {
        std::vector<fakesite::Card> cards;
        for (int e = 1; e <= 4; ++e)
            cards.push_back(Card(s, e, "Slow " + std::to_string(e), "Sun, Jan 20, 2008", "8.1", "3K"));
        seasons.push_back(cards);
    }
    // Each page takes 400 ms, so the crawl is still running when all ten requests have arrived.
    Serve(ttid, "Slow Site", seasons, std::chrono::milliseconds(400));

    std::vector<std::future<HttpResponse>> answers;
    for (int i = 0; i < 10; ++i) {
        answers.push_back(std::async(std::launch::async, [&] { return Get("/tvshow?ttid=" + ttid); }));
    }
    std::set<std::string> episodeLists;
    for (auto& f : answers) {
        const auto r = f.get();
        ASSERT_EQ(r.status, 200) << r.body;
        auto page = ParseShowPage(r.body);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->chartPoints, 8u);
        episodeLists.insert(page->episodes);
    }
    EXPECT_EQ(episodeLists.size(), 1u);                                        // every answer shows the one stored show
    EXPECT_EQ(ShowStack().RequestsFor("/title/" + ttid + "/episodes/"), 3u);  // one crawl
    EXPECT_EQ(Count("tv_show where tt_imdb = '" + ttid + "'"), "1");
    EXPECT_EQ(Count("episodes e join tv_show s on s.id = e.tv_show_id where s.tt_imdb = '" + ttid + "'"), "8");
    // The nine that waited were served from the database, each raising the counter.
    EXPECT_EQ(ShowStack().ScalarSettled("select popularity from tv_show where tt_imdb = '" + ttid + "'", "9"), "9");
    EXPECT_EQ(ShowStack().LogLines("INFO scraped seasons ttid=" + ttid).size(), 1u);
}

TEST(ShowChanges, EpisodeTextsThatLookLikeMarkupStayInertEverywhere) {
    const std::string ttid = "tt2000005";
    const std::string script = "<script>alert(1)</script>";
    const std::string img = "\"><img src=x onerror=alert(1)>";
    Serve(ttid, img + " Show",
          {{Card(1, 1, script, "Sun, Jan 20, 2008", "9.1", "2K", img),
            Card(1, 2, img, "Sun, Jan 27, 2008", "4.2", "2K", script),
            Card(1, 3, "Plain", "Sun, Feb 3, 2008", "0", "0")}});
    for (int round = 0; round < 2; ++round) {  // first sight, then stored
        const auto r = Get("/tvshow?ttid=" + ttid);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body.find(script), std::string::npos);
        EXPECT_EQ(r.body.find("<img"), std::string::npos);
        // The texts arrive intact as data: in the title and as element text.
        auto page = ParseShowPage(r.body);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->title, img + " Show");
        EXPECT_NE(page->episodes.find("S1.E1|" + script + "|"), std::string::npos) << page->episodes;
        EXPECT_NE(page->episodes.find("S1.E2|" + img + "|"), std::string::npos) << page->episodes;
        auto doc = platform::html::Document::Parse(r.body);
        ASSERT_TRUE(doc);
        EXPECT_TRUE(doc->Select("img").empty());
        for (const auto& s : doc->Select("script")) EXPECT_EQ(s.Text().find("alert(1)"), std::string::npos);
        bool shown = false;
        for (const auto& a : doc->Select("#best a")) shown = shown || a.Text().find(script) != std::string::npos;
        EXPECT_TRUE(shown);
        for (const auto& e : doc->Select("[onerror]")) ADD_FAILURE() << "element with onerror: " << e.TagName();
    }
}

}  // namespace
}  // namespace showtest
