// PostgreSQL stopped and started under a running server: while it is down, a stored show's page
// and a show never seen answer 503 with Retry-After and the remote site is not asked for anything
// (no crawl starts on a database error); once it is back, the very first request answers the
// stored page again, on pooled connections that the stop broke.
//
// The cluster is this test's own, since stopping the shared one would fail every other suite of
// the process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/fakesite/pages.hpp"
#include "tests/support/pg/pg_harness.hpp"
#include "tests/support/server/stack.hpp"

namespace {

using showdial::testing::HttpResponse;

HttpResponse GetPage(const std::string& ttid) {
    return showdial::testing::MustFetch("GET", "/tvshow?ttid=" + ttid);
}

TEST(DatabaseOutage, StoppedAnswers503WithoutACrawlAndTheFirstRequestAfterARestartIsServed) {
    auto pg = sd::testing::PgServer::StartOwn();
    const auto db = pg->CreateDatabase();
    auto started = showdial::testing::Stack::Start({.settings = {{"EPISODE_SOURCES", "pages"}}, .dataSource = db.url});
    ASSERT_TRUE(started) << started.error().message;
    showdial::testing::Stack& stack = **started;
    fakesite::FakeSite& site = stack.site();
    const std::string stored = "tt4100001", unseen = "tt4100002";
    fakesite::Show show = fakesite::MakeShow(stored, "Blackout Hours", 2, 3);
    show.seasons[1][2].heading = "S2.E3 \u2219 Lights Back On";
    fakesite::ServeShow(site, show);
    fakesite::ServeShow(site, fakesite::MakeShow(unseen, "Never Seen", 1, 2));

    const auto first = GetPage(stored);
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_NE(first.body.find("Lights Back On"), std::string::npos);
    const std::string episodes = pg->Scalar(db.name, "select count(*) from episodes");
    ASSERT_EQ(episodes, "6");
    // A stored page is read with the pool's connections; these are the ones the stop will break.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(GetPage(stored).status, 200);
    site.ClearRequests();

    pg->StopServer();
    for (int i = 0; i < 5; ++i) {
        for (const std::string& ttid : {stored, unseen}) {
            const auto r = GetPage(ttid);
            EXPECT_EQ(r.status, 503) << ttid << " request " << i << ": " << r.body;
            EXPECT_FALSE(r.Header("Retry-After").value_or("").empty()) << ttid << " request " << i;
        }
    }
    EXPECT_TRUE(site.RequestedUrls().empty()) << "the remote site was asked for " << site.RequestedUrls().front();

    pg->StartServer();
    const auto start = std::chrono::steady_clock::now();
    const auto back = GetPage(stored);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("first request after the restart: %d in %lld ms\n", back.status, static_cast<long long>(ms.count()));
    EXPECT_EQ(back.status, 200) << back.body << "\nserver log:\n" << stack.Stderr();
    EXPECT_NE(back.body.find("Lights Back On"), std::string::npos);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(GetPage(stored).status, 200) << "request " << i << " after the restart";
    EXPECT_TRUE(site.RequestedUrls().empty());
    EXPECT_EQ(pg->Scalar(db.name, "select count(*) from episodes"), episodes);
    EXPECT_EQ(pg->Scalar(db.name, "select count(*) from tv_show"), "1");

    // The show first asked for during the outage is crawled now that the database answers.
    EXPECT_EQ(GetPage(unseen).status, 200);
    EXPECT_EQ(pg->Scalar(db.name, "select count(*) from tv_show"), "2");
}

}  // namespace
