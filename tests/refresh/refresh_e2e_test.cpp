// Stored shows kept fresh by the running server (REFRESH_AFTER=1s), against the fake site's
// pages: a new season appears after a refresh; a blocked or empty remote changes nothing; ten
// concurrent requests for a stale show start one refresh; and the stored page never waits for
// the refresh, even when the remote stalls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/html/document.hpp"
#include "tests/support/fakesite/pages.hpp"
#include "tests/support/server/stack.hpp"

namespace refreshtest {
namespace {

using namespace std::chrono_literals;
using showdial::testing::HttpResponse;

// RefreshStack: a stored show is stale after a second; started on first use.
showdial::testing::Stack& RefreshStack() {
    static const std::unique_ptr<showdial::testing::Stack> stack =
        showdial::testing::StartOrAbort({.settings = {{"REFRESH_AFTER", "1s"}}});
    return *stack;
}

HttpResponse Get(const std::string& target) {
    RefreshStack();
    return showdial::testing::MustFetch("GET", target);
}

void ServeShow(const std::string& ttid, int seasons, int episodes, fakesite::Page base = {}) {
    fakesite::ServeShow(RefreshStack().site(), fakesite::MakeShow(ttid, "Refresh Show " + ttid, seasons, episodes), base);
}

std::string ShowId(const std::string& ttid) {
    return RefreshStack().Scalar("select id from tv_show where tt_imdb = '" + ttid + "'");
}

// Age makes a stored show older than REFRESH_AFTER, as time would.
void Age(const std::string& ttid) {
    RefreshStack().Exec("update tv_show set updated_at = updated_at - interval '1 hour' where tt_imdb = '" + ttid + "'");
}

std::vector<sd::testing::SqlRow> Snapshot(const std::string& ttid) {
    const std::string id = ShowId(ttid);
    auto rows = RefreshStack().Query("select name, created_at::text, updated_at::text from tv_show where id = " + id);
    for (auto& r : RefreshStack().Query("select id::text, season::text, episode::text, name, avg_rating::text from "
                                      "episodes where tv_show_id = " +
                                      id + " order by id")) {
        rows.push_back(r);
    }
    return rows;
}

// WaitForLog waits until a log line holds every needle.
bool WaitForLog(const std::vector<std::string>& needles, std::chrono::seconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (!RefreshStack().LogLines(needles).empty()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Seasons reads the page's table of every episode: how many episodes each season has (its first
// cell is the episode's code, "S2.E3").
std::map<int, int> Seasons(const std::string& html) {
    std::map<int, int> out;
    auto doc = platform::html::Document::Parse(html);
    if (!doc || doc->Select("#episode-table").size() != 1) {
        ADD_FAILURE() << "no #episode-table";
        return out;
    }
    for (const auto& row : doc->Select("#episode-table tbody tr")) {
        const std::string code = row.Select("td")[0].Text();
        ++out[std::stoi(code.substr(1, code.find('.') - 1))];
    }
    return out;
}

std::size_t ShowPageRequests(const std::string& ttid) {
    std::size_t n = 0;
    for (const auto& url : RefreshStack().site().RequestedUrls()) n += url == fakesite::ShowUrl(ttid) ? 1 : 0;
    return n;
}

TEST(Refresh, ANewSeasonAppearsAfterARefresh) {
    const std::string ttid = "tt6100001";
    ServeShow(ttid, 1, 3);
    ASSERT_EQ(Get("/tvshow?ttid=" + ttid).status, 200);
    const std::string id = ShowId(ttid);
    const std::string created = RefreshStack().Scalar("select created_at::text from tv_show where id = " + id);
    ASSERT_EQ(RefreshStack().Scalar("select count(*) from episodes where tv_show_id = " + id), "3");

    ServeShow(ttid, 2, 3);  // the remote has a new season now
    Age(ttid);
    const auto stale = Get("/tvshow?ttid=" + ttid);
    ASSERT_EQ(stale.status, 200);
    EXPECT_EQ(Seasons(stale.body), (std::map<int, int>{{1, 3}}));  // answered from the database at once
    ASSERT_TRUE(WaitForLog({"INFO show refreshed", "ttid=" + ttid})) << RefreshStack().server().Stderr();
    EXPECT_EQ(RefreshStack().Scalar("select count(*) from episodes where tv_show_id = " + id + " and season = 2"), "3");
    EXPECT_EQ(RefreshStack().Scalar("select created_at::text from tv_show where id = " + id), created);
    // Popularity stays what the requests made it: raised by each stored page, not reset.
    EXPECT_EQ(RefreshStack().ScalarSettled("select popularity from tv_show where id = " + id, "1"), "1");
    EXPECT_EQ(
        RefreshStack().Scalar("select updated_at > localtimestamp - interval '1 minute' from tv_show where id = " + id),
        "t");
    const auto fresh = Get("/tvshow?ttid=" + ttid);
    ASSERT_EQ(fresh.status, 200);
    EXPECT_EQ(Seasons(fresh.body), (std::map<int, int>{{1, 3}, {2, 3}}));
    EXPECT_EQ(RefreshStack().ScalarSettled("select popularity from tv_show where id = " + id, "2"), "2");
}

TEST(Refresh, ABlockedOrEmptyRemoteChangesNothing) {
    struct Case {
        std::string ttid;
        fakesite::Page page;
    };
    fakesite::Page blocked;
    blocked.status = 403;
    blocked.body = "<html><body>Request blocked</body></html>";
    const Case cases[] = {
        {"tt6100011", blocked},
        {"tt6100012", fakesite::HtmlPage("<html><body><h2 data-testid=\"subtitle\">Gone</h2></body></html>")},
    };
    for (const Case& c : cases) {
        ServeShow(c.ttid, 1, 2);
        ASSERT_EQ(Get("/tvshow?ttid=" + c.ttid).status, 200);
        Age(c.ttid);
        const auto before = Snapshot(c.ttid);
        // Every page of the show now answers this way.
        RefreshStack().site().Route(fakesite::ShowUrl(c.ttid), c.page);
        RefreshStack().site().Route(fakesite::SeasonUrl(c.ttid, 1), c.page);
        ASSERT_EQ(Get("/tvshow?ttid=" + c.ttid).status, 200);
        ASSERT_TRUE(WaitForLog({"WARN refresh failed", "ttid=" + c.ttid, "reasons="}))
            << RefreshStack().server().Stderr();
        EXPECT_EQ(Snapshot(c.ttid), before) << c.ttid;
    }
}

TEST(Refresh, TenConcurrentRequestsForAStaleShowStartOneRefresh) {
    const std::string ttid = "tt6100021";
    ServeShow(ttid, 1, 2);
    ASSERT_EQ(Get("/tvshow?ttid=" + ttid).status, 200);
    fakesite::Page slow;
    slow.delay = 1s;
    ServeShow(ttid, 2, 2, slow);
    Age(ttid);
    const std::size_t before = ShowPageRequests(ttid);
    std::vector<std::future<int>> requests;
    for (int i = 0; i < 10; ++i) {
        requests.push_back(std::async(std::launch::async, [&] { return Get("/tvshow?ttid=" + ttid).status; }));
    }
    for (auto& r : requests) EXPECT_EQ(r.get(), 200);
    ASSERT_TRUE(WaitForLog({"INFO show refreshed", "ttid=" + ttid})) << RefreshStack().server().Stderr();
    EXPECT_EQ(ShowPageRequests(ttid) - before, 1u);
    EXPECT_EQ(RefreshStack().LogLines({"show refreshed", "ttid=" + ttid}).size(), 1u);
}

TEST(Refresh, TheStoredPageNeverWaitsForTheRefresh) {
    const std::string ttid = "tt6100031";
    ServeShow(ttid, 1, 4);
    ASSERT_EQ(Get("/tvshow?ttid=" + ttid).status, 200);
    fakesite::Page stalled;
    stalled.delay = 5s;
    ServeShow(ttid, 2, 4, stalled);
    Age(ttid);
    const auto before = Snapshot(ttid);
    const std::size_t asked = ShowPageRequests(ttid);

    const auto t0 = std::chrono::steady_clock::now();
    const auto first = Get("/tvshow?ttid=" + ttid);  // starts the refresh
    const auto t1 = std::chrono::steady_clock::now();
    ASSERT_EQ(first.status, 200);
    // Wait until the refresh is inside the stalled remote.
    while (ShowPageRequests(ttid) == asked && std::chrono::steady_clock::now() - t1 < 4s) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(ShowPageRequests(ttid), asked + 1);
    const auto stallStart = std::chrono::steady_clock::now();
    const auto t2 = std::chrono::steady_clock::now();
    const auto second = Get("/tvshow?ttid=" + ttid);
    const auto t3 = std::chrono::steady_clock::now();
    ASSERT_EQ(second.status, 200);
    // Answered while the remote still stalls: nothing of the refresh has landed yet.
    EXPECT_LT(t3 - stallStart, 5s);
    EXPECT_EQ(Snapshot(ttid), before);
    EXPECT_TRUE(RefreshStack().LogLines({"show refreshed", "ttid=" + ttid}).empty());
    auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("stored page of a stale show: %.1f ms (starting the refresh), %.1f ms (while the remote stalls 5 s)\n",
                ms(t1 - t0), ms(t3 - t2));
    ASSERT_TRUE(WaitForLog({"INFO show refreshed", "ttid=" + ttid}, 30s)) << RefreshStack().server().Stderr();
}

}  // namespace
}  // namespace refreshtest
