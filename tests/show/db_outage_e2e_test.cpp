// PostgreSQL stopped and started under a running server: while it is down, a stored show held in
// memory is still answered 200, a show never seen answers 503 with Retry-After, /readyz answers
// 503, and the remote site is not asked for anything (no crawl starts on a database error); once
// it is back, the very first request answers the stored page again, on pooled connections that
// the stop broke, and every stored answer, those of the outage included, has raised the show's
// popularity by exactly one.
//
// The cluster is this test's own, since stopping the shared one would fail every other suite of
// the process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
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

    int answered = 4;  // stored answers so far (the first sight is not counted)
    ASSERT_EQ(showdial::testing::MustFetch("GET", "/readyz").status, 200);
    pg->StopServer();
    for (int i = 0; i < 5; ++i) {
        const auto held = GetPage(stored);
        EXPECT_EQ(held.status, 200) << "request " << i << ": " << held.body;
        EXPECT_NE(held.body.find("Lights Back On"), std::string::npos);
        answered += held.status == 200;
        const auto r = GetPage(unseen);
        EXPECT_EQ(r.status, 503) << "request " << i << ": " << r.body;
        EXPECT_FALSE(r.Header("Retry-After").value_or("").empty()) << "request " << i;
    }
    EXPECT_EQ(showdial::testing::MustFetch("GET", "/readyz").status, 503);
    EXPECT_TRUE(site.RequestedUrls().empty()) << "the remote site was asked for " << site.RequestedUrls().front();

    pg->StartServer();
    const auto start = std::chrono::steady_clock::now();
    const auto back = GetPage(stored);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("first request after the restart: %d in %lld ms\n", back.status, static_cast<long long>(ms.count()));
    EXPECT_EQ(back.status, 200) << back.body << "\nserver log:\n" << stack.Stderr();
    EXPECT_NE(back.body.find("Lights Back On"), std::string::npos);
    answered += back.status == 200;
    for (int i = 0; i < 5; ++i) {
        const auto r = GetPage(stored);
        EXPECT_EQ(r.status, 200) << "request " << i << " after the restart";
        answered += r.status == 200;
    }
    // Written behind within about a second of the database's return.
    std::string popularity;
    for (int i = 0; i < 100; ++i) {
        popularity = pg->Scalar(db.name, "select popularity from tv_show where tt_imdb = '" + stored + "'");
        if (popularity == std::to_string(answered)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(popularity, std::to_string(answered)) << stack.Stderr();
    EXPECT_EQ(showdial::testing::MustFetch("GET", "/readyz").status, 200);
    EXPECT_TRUE(site.RequestedUrls().empty());
    EXPECT_EQ(pg->Scalar(db.name, "select count(*) from episodes"), episodes);
    EXPECT_EQ(pg->Scalar(db.name, "select count(*) from tv_show"), "1");

    // The show first asked for during the outage is crawled now that the database answers.
    EXPECT_EQ(GetPage(unseen).status, 200);
    EXPECT_EQ(pg->Scalar(db.name, "select count(*) from tv_show"), "2");
}

}  // namespace
