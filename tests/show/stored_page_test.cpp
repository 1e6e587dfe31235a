// The stored page at speed, end to end: joined popularity counts stay exact, gzip and validators,
// 304 and HEAD count, a database error answers 503 and starts no crawl, and stalled first sights
// beyond their limit neither queue nor keep a stored page waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tests/show/show_page.hpp"
#include "tests/support/gunzip/gunzip.hpp"

namespace showtest {
namespace {

using showdial::testing::Gunzip;
using showdial::testing::RawClient;

// The popularity once it reads `want` (it is written behind), else what it reads.
std::string Popularity(const std::string& ttid, const std::string& want = "0") {
    return ShowStack().ScalarSettled("select popularity from tv_show where tt_imdb = '" + ttid + "'", want);
}

// Serves a season of two rated episodes and requests the page once, so the crawl has stored the
// show before a test measures anything. That first sight leaves the popularity at 0, as the
// counter test checks. A failed ASSERT here only leaves this helper; the calling test runs on.
void StoreShow(const std::string& ttid, const std::string& title) {
    Serve(ttid, title,
          {{Card(1, 1, "One", "Sun, Jan 20, 2008", "8.0", "10"), Card(1, 2, "Two", "Sun, Jan 27, 2008", "9.0", "20")}});
    ASSERT_EQ(Get("/tvshow?ttid=" + ttid).status, 200);
}

TEST(StoredPage, AThousandRequestsFromSixtyFourConnectionsRaiseTheCounterByExactlyAThousand) {
    const std::string ttid = "tt3000001";
    StoreShow(ttid, "Counted");
    ASSERT_EQ(Popularity(ttid), "0");
    constexpr int kConnections = 64, kRequests = 1000;
    // Both counters are shared by the threads. `next` hands out tickets: fetch_add returns 0 to
    // 999 for the thousand that are sent, and a client that draws 1000 or more stops.
    std::atomic<int> next{0}, ok{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c) {
        // Everything is captured by reference, which holds because the threads are joined before
        // these locals go out of scope.
        clients.emplace_back([&] {
            auto client = RawClient::Connect();
            // A client that cannot connect leaves before it draws a ticket, so the others still
            // send all thousand. A send that fails after the draw loses its ticket, and the count
            // of 200s then falls short.
            if (!client) return;
            // There is no Connection: close, so under HTTP/1.1 one connection can carry request
            // after request.
            const std::string get = "GET /tvshow?ttid=" + ttid + " HTTP/1.1\r\nHost: x\r\n\r\n";
            while (next.fetch_add(1) < kRequests) {
                if (!client->Send(get)) return;
                // The answer is read before the next send, so each connection has one request in
                // flight and at most 64 overlap.
                auto r = client->ReadResponse();
                if (r && r->status == 200) ++ok;
            }
        });
    }
    // Joining first makes `ok` final and means every request has been answered before the counter
    // is read.
    for (auto& t : clients) t.join();
    EXPECT_EQ(ok.load(), kRequests);
    EXPECT_EQ(Popularity(ttid, std::to_string(kRequests)), std::to_string(kRequests));
}

TEST(StoredPage, GzipTagsAndConditionalRequestsAndEveryOneCounts) {
    const std::string ttid = "tt3000002";
    StoreShow(ttid, "Compressed");
    // First counted request. The tally from here is plain 1, gzip 2, two 304s 4, HEAD 5.
    const auto plain = Get("/tvshow?ttid=" + ttid);
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(plain.Header("Cache-Control").value_or(""), "no-cache");
    EXPECT_EQ(plain.Header("Vary").value_or(""), "Accept-Encoding");
    // Without an Accept-Encoding header the page must come uncompressed, though Vary still tells
    // caches that the answer depends on that header.
    EXPECT_FALSE(plain.Header("Content-Encoding"));
    const std::string tag = plain.Header("ETag").value_or("");
    ASSERT_FALSE(tag.empty());

    auto gz = showdial::testing::Fetch("GET", "/tvshow?ttid=" + ttid, "Accept-Encoding: gzip, deflate\r\n");
    ASSERT_TRUE(gz);
    ASSERT_EQ(gz->status, 200);
    EXPECT_EQ(gz->Header("Content-Encoding").value_or(""), "gzip");
    EXPECT_EQ(gz->Header("Vary").value_or(""), "Accept-Encoding");
    // The size is checked as well as the header: the compressed body must be under a third of the
    // plain one, and must unpack to the same bytes.
    EXPECT_LT(gz->body.size(), plain.body.size() / 3);
    EXPECT_EQ(Gunzip(gz->body), plain.body);
    const std::string gzTag = gz->Header("ETag").value_or("");
    // The two encodings are different bytes, so they need different tags. With a shared tag a
    // cache could revalidate one form against the other.
    EXPECT_NE(gzTag, tag);
    EXPECT_EQ(Popularity(ttid, "2"), "2");

    // The tag of the bytes sent revalidates: 304 without a body, counted like any page.
    auto same = showdial::testing::Fetch("GET", "/tvshow?ttid=" + ttid, "If-None-Match: " + tag + "\r\n");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 304);
    EXPECT_TRUE(same->body.empty());
    EXPECT_EQ(same->Header("ETag").value_or(""), tag);
    // The gzip tag goes with a gzip Accept-Encoding, because the tag is matched against the form
    // this request would be sent.
    auto sameGz = showdial::testing::Fetch("GET", "/tvshow?ttid=" + ttid,
                                           "Accept-Encoding: gzip\r\nIf-None-Match: " + gzTag + "\r\n");
    ASSERT_TRUE(sameGz);
    EXPECT_EQ(sameGz->status, 304);
    EXPECT_EQ(Popularity(ttid, "4"), "4");
    auto head = showdial::testing::Fetch("HEAD", "/tvshow?ttid=" + ttid);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(Popularity(ttid, "5"), "5");

    // A stale tag gets the page.
    auto stale = showdial::testing::Fetch("GET", "/tvshow?ttid=" + ttid, "If-None-Match: \"0000000000000000\"\r\n");
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 200);
    EXPECT_EQ(stale->body, plain.body);

    // The index page likewise.
    auto index = showdial::testing::Fetch("GET", "/", "Accept-Encoding: gzip\r\n");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->Header("Content-Encoding").value_or(""), "gzip");
    EXPECT_EQ(index->Header("Cache-Control").value_or(""), "no-cache");
    auto indexAgain = showdial::testing::Fetch(
        "GET", "/", "Accept-Encoding: gzip\r\nIf-None-Match: " + index->Header("ETag").value_or("") + "\r\n");
    ASSERT_TRUE(indexAgain);
    EXPECT_EQ(indexAgain->status, 304);
}

TEST(StoredPage, OnlyRatedEpisodesMakeTheFigures) {
    // Changed behaviour: an unrated episode (rating 0) no longer counts as 0.
    const std::string ttid = "tt3000003";
    // Ratings 6.0 and 9.0 give a mean and a median of 7.5. If the unrated third episode counted as
    // 0, the mean would be 5 and the median 6.
    Serve(ttid, "Partly Rated",
          {{Card(1, 1, "One", "Sun, Jan 20, 2008", "6.0", "10"), Card(1, 2, "Two", "Sun, Jan 27, 2008", "9.0", "20"),
            Card(1, 3, "Three", "Sun, Feb 3, 2008", "", "")}});
    const auto r = Get("/tvshow?ttid=" + ttid);
    ASSERT_EQ(r.status, 200) << r.body;
    auto page = ParseShowPage(r.body);
    ASSERT_TRUE(page);
    EXPECT_DOUBLE_EQ(std::stod(page->avg), 7.5);
    EXPECT_DOUBLE_EQ(std::stod(page->median), 7.5);
    // The unrated episode is left out of the figures but not out of the table: it is stored with
    // rating 0.
    EXPECT_EQ(ShowStack().Scalar("select count(*) from episodes e join tv_show s on s.id = e.tv_show_id "
                                  "where s.tt_imdb = '" +
                                  ttid + "' and e.avg_rating = 0"),
              "1");

    // With no rated episode at all there is nothing to average, and the page must still answer
    // 200, both when first crawled and when read back from the database.
    const std::string unrated = "tt3000004";
    Serve(unrated, "Not Aired", {{Card(1, 1, "One", "Sun, Jan 20, 2030", "", "")}});
    EXPECT_EQ(Get("/tvshow?ttid=" + unrated).status, 200);
    EXPECT_EQ(Get("/tvshow?ttid=" + unrated).status, 200);  // stored
}

TEST(StoredPage, ADatabaseErrorAnswers503AndStartsNoCrawl) {
    const std::string stored = "tt3000005", unknown = "tt3000006";
    StoreShow(stored, "Kept Safe");
    Serve(unknown, "Never Crawled", {{Card(1, 1, "One", "Sun, Jan 20, 2008", "8.0", "10")}});
    // Taken after StoreShow, whose own crawl would otherwise count. Any URL requested past this
    // number comes from the two failing requests.
    const auto before = ShowStack().site().RequestedUrls().size();
    // With the table renamed, the queries on it fail while the server keeps running. The answers
    // are only collected until the name is restored, so no check runs while the table is away.
    ShowStack().Exec("alter table tv_show rename to tv_show_away");
    std::vector<HttpResponse> answers;
    // The unknown id matters most: if an error were taken for "not stored", this request would
    // start a crawl.
    for (const std::string& id : {stored, unknown}) answers.push_back(Get("/tvshow?ttid=" + id));
    ShowStack().Exec("alter table tv_show_away rename to tv_show");
    for (const auto& r : answers) {
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.Header("Retry-After").value_or(""), "5");
    }
    EXPECT_EQ(ShowStack().site().RequestedUrls().size(), before);
    EXPECT_EQ(Get("/tvshow?ttid=" + stored).status, 200);
}

TEST(StoredPage, FourHundredStalledFirstSightsLeaveTheStoredPageAnswered) {
    const std::string stored = "tt3000007";
    StoreShow(stored, "Still Served");
    constexpr int kStalled = 400;
    for (int i = 0; i < kStalled; ++i) {
        // Ids run from tt3110000 to tt3110399. The delay of 4000 ms holds each admitted crawl long
        // enough for the checks below.
        Serve("tt31" + std::to_string(10000 + i), "Stalled", {{Card(1, 1, "One", "Sun, Jan 20, 2008", "8.0", "10")}},
              std::chrono::milliseconds(4000));
    }
    std::vector<std::future<HttpResponse>> firstSights;
    for (int i = 0; i < kStalled; ++i) {
        // launch::async gives each request a thread of its own; a deferred task would not start
        // until get() was called.
        firstSights.push_back(std::async(std::launch::async, [i] {
            auto r = showdial::testing::Fetch("GET", "/tvshow?ttid=tt31" + std::to_string(10000 + i));
            return r ? *r : HttpResponse{};
        }));
    }
    // Those beyond the limit are refused at once; the rest stall on the remote.
    int refused = 0;
    // The deadline of 3 s lies below the 4 s delay, so the loop ends while the admitted crawls
    // still wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::vector<bool> done(kStalled, false);
    // Of the 400, 16 are admitted, so 384 refusals are expected.
    while (refused < kStalled - 16 && std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < kStalled; ++i) {
            // `done` is tested first because get() leaves a future without state, and wait_for
            // must not be called on it again.
            if (done[i] || firstSights[i].wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
            done[i] = true;
            const auto r = firstSights[i].get();
            EXPECT_EQ(r.status, 503);
            EXPECT_EQ(r.Header("Retry-After").value_or(""), "5");
            ++refused;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(refused, kStalled - 16);

    const auto start = std::chrono::steady_clock::now();
    const auto page = Get("/tvshow?ttid=" + stored);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(page.status, 200);
    // Counted right after the stored page came back. A total of 16 shows that no admitted crawl
    // had finished to make room for it.
    int stillStalled = 0;
    for (int i = 0; i < kStalled; ++i) {
        stillStalled += !done[i] && firstSights[i].wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }
    // Answered while the crawls still stall (the time is printed, not asserted).
    EXPECT_EQ(stillStalled, 16);
    std::printf("stored page with %d first sights stalled: %.2f ms\n", stillStalled, took.count() / 1000.0);
    // get() waits for the 16 admitted crawls, which must end as ordinary pages once the delay has
    // passed.
    for (int i = 0; i < kStalled; ++i) {
        if (!done[i]) {
            EXPECT_EQ(firstSights[i].get().status, 200);
        }
    }
}

}  // namespace
}  // namespace showtest
