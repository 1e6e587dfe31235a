// The fake site itself: routing, recording, answers, and connections served in parallel.
#include "tests/support/fakesite/fake_site.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "tests/support/fakesite/pages.hpp"

namespace fakesite {
namespace {

// Exchange sends one raw request and reads until the server closes or the head and
// Content-Length bytes have arrived. Returns "" when the connection fails.
std::string Exchange(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "";
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    for (;;) {
        size_t head = out.find("\r\n\r\n");
        if (head != std::string::npos) {
            size_t cl = out.find("Content-Length: ");
            // The header name with its colon and space is 16 characters long, so the number starts
            // at cl + 16, and stoul stops at the CR behind it.
            size_t want = cl == std::string::npos ? 0 : std::stoul(out.substr(cl + 16));
            // The server may keep the connection open, so waiting for a close could hang. With the
            // blank line at 100 and a length of 5, reading stops once 109 bytes are in.
            if (out.size() >= head + 4 + want) break;
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// The same page is asked for by absolute URL and by path with a Host header, and both must be
// recorded under one URL. The third request differs only in its host, which shows that routes
// match on the full text.
TEST(FakeSite, RoutesAbsoluteAndOriginFormRequestsAndRecordsThem) {
    FakeSite site;
    Page page;
    page.status = 202;
    page.body = "hello";
    page.headers.emplace_back("Set-Cookie", "a=b");
    site.Route("http://www.imdb.com/title/tt1/", page);

    std::string a = Exchange(site.Port(),
                             "GET http://www.imdb.com/title/tt1/ HTTP/1.1\r\nHost: www.imdb.com\r\n"
                             "Accept-Language: en-US\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(a.starts_with("HTTP/1.1 202 ")) << a;
    EXPECT_NE(a.find("Set-Cookie: a=b\r\n"), std::string::npos) << a;
    EXPECT_NE(a.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << a;
    EXPECT_TRUE(a.ends_with("\r\n\r\nhello")) << a;

    std::string b =
        Exchange(site.Port(), "GET /title/tt1/ HTTP/1.1\r\nHost: www.imdb.com\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(b.ends_with("hello")) << b;
    // Without "Connection: close" the server leaves this connection open, so Exchange has to stop
    // by the announced length.
    std::string c = Exchange(site.Port(), "GET http://imdb.com/title/tt1/ HTTP/1.1\r\nHost: imdb.com\r\n\r\n");
    EXPECT_TRUE(c.starts_with("HTTP/1.1 404 ")) << c;  // another host is another URL

    auto requests = site.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].url, "http://www.imdb.com/title/tt1/");
    // The client sent this header with capitals; the lookup ignores case.
    EXPECT_EQ(*requests[0].Header("accept-language"), "en-US");
    EXPECT_EQ(requests[1].url, "http://www.imdb.com/title/tt1/");
    EXPECT_EQ(requests[2].url, "http://imdb.com/title/tt1/");
    site.ClearRequests();
    EXPECT_TRUE(site.Requests().empty());
}

// Ten clients wait on a delayed page at the same time. The site lives in an inner block, so its
// destructor runs while they still wait, and the threads are joined only after it. A shutdown that
// failed to end the waits would show up as a test that hangs for the length of the delay.
TEST(FakeSite, DelayedPagesDoNotHoldUpOtherConnections) {
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    {
        FakeSite site;
        Page slow;
        slow.body = "slow";
        slow.delay = std::chrono::minutes(10);  // only the site's shutdown ends the wait
        site.Route("http://www.imdb.com/slow", slow);
        for (int i = 0; i < 10; ++i) {
            // The port is copied into each thread, as a client can outlive the site object.
            clients.emplace_back([&, port = site.Port()] {
                std::string reply =
                    Exchange(port, "GET http://www.imdb.com/slow HTTP/1.1\r\nHost: www.imdb.com\r\n\r\n");
                // The text occurs only in the page's body, so finding it means that a full wait
                // was answered. The counter is atomic because ten threads may raise it.
                if (reply.find("slow") != std::string::npos) ++answered;
            });
        }
        // All ten are read while every one of them is still waiting for its answer.
        for (int spins = 0; site.Requests().size() < 10 && spins < 6000; ++spins) {
            // At 10 ms a turn, 6000 turns bound the wait to about a minute; if requests are
            // missing by then, the check below fails instead of the loop running on.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(site.Requests().size(), 10u);
        EXPECT_EQ(answered.load(), 0);
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(answered.load(), 0);  // the shutdown cut the waits instead of answering
}

TEST(FakeSite, PageBuilderUsesTheCapturedCard) {
    Card card;
    card.heading = "S4.E2 \u2219 Heading";
    card.votes = "12K";
    std::string markup = CardMarkup(card);
    EXPECT_NE(markup.find(">S4.E2 \u2219 Heading<"), std::string::npos);
    EXPECT_NE(markup.find("&nbsp;(<!-- -->12K<!-- -->)"), std::string::npos);
    EXPECT_EQ(markup.find("Sassenach<"), std::string::npos);
    // Two season labels and two cards go in, so the counts below must both be 2.
    std::string page = SeasonPage("Title", {"1", "2"}, {card, card});
    EXPECT_NE(page.find("<h2 data-testid=\"subtitle\""), std::string::npos);
    size_t tabs = 0, articles = 0;
    // The search resumes one character after each match, or it would find the same place again
    // without end.
    for (size_t at = 0; (at = page.find("data-testid=\"tab-season-entry\"", at)) != std::string::npos; ++at) ++tabs;
    for (size_t at = 0; (at = page.find("episode-item-wrapper\">", at)) != std::string::npos; ++at) ++articles;
    EXPECT_EQ(tabs, 2u);
    EXPECT_EQ(articles, 2u);
}

}  // namespace
}  // namespace fakesite
