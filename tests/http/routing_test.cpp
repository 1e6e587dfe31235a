// Routing and framework answers of the built server, over real sockets.
#include <regex>

#include "tests/http/e2e_support.hpp"

namespace showdial::testing {
namespace {

// Checks how the server matches methods and paths and how it frames its answers. Most tests fetch
// with MustFetch and compare status, body and headers, sharing ExpectCommonHeaders for those that
// any answer with a body should carry. The HEAD and connection tests write raw requests on a
// RawClient instead, because they depend on what happens between answers on one socket. There each
// answer must be read before the next is judged, since a stray body byte would shift all later
// reads.
class RoutingTest : public SharedServerTest {};

// Takes answers to requests other than HEAD: Content-Length is compared with the bytes received,
// which would not match when the body is left out. The ASSERT on Date protects the dereference
// below it, but it only leaves this helper, and the calling test carries on.
void ExpectCommonHeaders(const HttpResponse& r, const std::string& what) {
    static const std::regex kDate(
        R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT$)");
    ASSERT_TRUE(r.Header("Date").has_value()) << what;
    EXPECT_TRUE(std::regex_match(*r.Header("Date"), kDate)) << what << ": " << *r.Header("Date");
    EXPECT_EQ(r.Count("Date"), 1u) << what;
    EXPECT_FALSE(r.Header("Server").has_value()) << what;
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size())) << what;
}

TEST_F(RoutingTest, FrameworkAnswers) {
    struct Case {
        std::string method, target;
        int status;
        std::string body;
        // nullopt means that the answer must have no Allow header at all, not an empty one.
        std::optional<std::string> allow;
    };
    // The 405 rows need a known path, matched without regard to case or a trailing slash. In the
    // 404 rows the body repeats the path as sent, without its query and with HTML characters
    // escaped, so %73 stays %73. An unknown method gives 400 whether or not the path exists, and
    // lower-case get counts as unknown because method names are case-sensitive.
    const Case cases[] = {
        {"POST", "/", 405, "Method Not Allowed", "GET, HEAD"},
        {"PUT", "/tvshow", 405, "Method Not Allowed", "GET, HEAD"},
        {"DELETE", "/TVSHOW/", 405, "Method Not Allowed", "GET, HEAD"},
        {"GET", "/missing", 404, "Cannot GET /missing", std::nullopt},
        {"POST", "/missing", 404, "Cannot POST /missing", std::nullopt},
        {"GET", "/tv%73how?ttid=tt0903747", 404, "Cannot GET /tv%73how", std::nullopt},
        {"GET", "/a<b>\"&'", 404, "Cannot GET /a&lt;b&gt;&#34;&amp;&#39;", std::nullopt},
        {"FOO", "/", 400, "Invalid http method", std::nullopt},
        {"FOO", "/missing", 400, "Invalid http method", std::nullopt},
        {"get", "/", 400, "Invalid http method", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string what = c.method + " " + c.target;
        const HttpResponse r = MustFetch(c.method, c.target);
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.body, c.body) << what;
        EXPECT_EQ(r.Header("Allow"), c.allow) << what;
        EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8") << what;
        ExpectCommonHeaders(r, what);
    }
}

TEST_F(RoutingTest, IndexPage) {
    const HttpResponse r = MustFetch("GET", "/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("<title>Showdial"), std::string::npos) << r.body.substr(0, 400);
    EXPECT_NE(r.body.find("action=\"/search\""), std::string::npos);
    EXPECT_NE(r.body.find("name=\"q\""), std::string::npos);
    ExpectCommonHeaders(r, "GET /");
}

TEST_F(RoutingTest, IndexPageFetchesNothingFromAnotherHost) {
    const HttpResponse r = MustFetch("GET", "/");
    ASSERT_EQ(r.status, 200);
    // Every address the page loads or links to is on this server (by path, or by the public
    // address it names itself by, for the link previews), inline (data:) or a place on the page
    // itself (#...).
    static const std::regex kReference(R"re(\b(src|href|action)\s*=\s*"([^"]*)")re");
    std::size_t references = 0;
    // Group 1 is the attribute name and group 2 its value. Only double-quoted values are matched.
    // The iterator refers to both the body and the pattern, so it needs them to outlive the loop.
    for (auto it = std::sregex_iterator(r.body.begin(), r.body.end(), kReference); it != std::sregex_iterator(); ++it) {
        const std::string value = (*it)[2];
        ++references;
        // A value starting with // is ruled out because browsers read it as another host under the
        // same scheme. The slash after 8080 matters too: without it, a longer port such as 80801
        // would pass.
        EXPECT_TRUE((value.starts_with("/") && !value.starts_with("//")) || value.starts_with("data:") ||
                    value.starts_with("#") || value.starts_with("http://127.0.0.1:8080/"))
            << (*it)[1] << "=" << value;
    }
    // Without this check, a page in which the pattern matched nothing would pass the loop
    // unexamined.
    EXPECT_GT(references, 0u);
    EXPECT_EQ(r.body.find("@import"), std::string::npos);
    EXPECT_EQ(r.body.find("url(http"), std::string::npos);
}

TEST_F(RoutingTest, ShowPathMatchesIgnoringCaseAndTrailingSlashesButNotEscapes) {
    // No ttid is given, so the exact status is left open; it only has to show that the route was
    // reached. The variants are then compared with this answer rather than with a fixed one.
    const HttpResponse canonical = MustFetch("GET", "/tvshow");
    ASSERT_NE(canonical.status, 404);
    ASSERT_NE(canonical.status, 405);
    for (const std::string target : {"/TVSHOW", "/tvshow/", "/TvShow//", "/tvshow?x=1"}) {
        const HttpResponse r = MustFetch("GET", target);
        EXPECT_EQ(r.status, canonical.status) << target;
        EXPECT_EQ(r.body, canonical.body) << target;
    }
    // %73 is an escaped s, so a router that decoded the path before matching would find /tvshow
    // here.
    EXPECT_EQ(MustFetch("GET", "/tv%73how").status, 404);
    // The route must match the whole path, not just its beginning.
    EXPECT_EQ(MustFetch("GET", "/tvshowx").status, 404);
}

TEST_F(RoutingTest, HeadAnswersLikeGetWithoutBody) {
    auto client = RawClient::Connect();
    ASSERT_TRUE(client) << client.error().message;
    for (const std::string path : {"/", "/tvshow"}) {
        ASSERT_TRUE(client->Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto get = client->ReadResponse();
        ASSERT_TRUE(get) << get.error().message;
        ASSERT_TRUE(client->Send("HEAD " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        // The argument tells the reader that no body follows. Content-Length still gives the size
        // of the GET body, so a reader that trusted it would wait for bytes that never come.
        auto head = client->ReadResponse(true);
        ASSERT_TRUE(head) << head.error().message;
        EXPECT_EQ(head->status, get->status) << path;
        EXPECT_TRUE(head->body.empty());
        // Everything but the Date (which may have ticked) is the same, Content-Length included.
        auto withoutDate = [](auto headers) {
            std::erase_if(headers, [](const auto& h) { return h.first == "Date"; });
            return headers;
        };
        EXPECT_EQ(withoutDate(head->headers), withoutDate(get->headers)) << path;
        if (path == "/") {
            // The length must describe the page that GET would send, not the empty body of this
            // answer.
            EXPECT_GT(std::stoul(head->Header("Content-Length").value_or("0")), 0u);
        }
    }
    ASSERT_TRUE(client->Send("HEAD /missing HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto missing = client->ReadResponse(true);
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(missing->status, 404);
    // The text is 20 bytes, one more than for GET, because the method name is part of it.
    EXPECT_EQ(missing->Header("Content-Length"), std::to_string(std::string_view("Cannot HEAD /missing").size()));
    // No body bytes followed the HEAD answers: the connection is still in step.
    ASSERT_TRUE(client->Send("GET /missing HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto last = client->ReadResponse();
    ASSERT_TRUE(last) << last.error().message;
    EXPECT_EQ(last->status, 404);
    EXPECT_EQ(last->body, "Cannot GET /missing");
}

TEST_F(RoutingTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    auto client = RawClient::Connect();
    ASSERT_TRUE(client) << client.error().message;
    ASSERT_TRUE(client->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto first = client->ReadResponse();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->status, 200);
    // HTTP/1.1 connections stay open by default, so the server has nothing to announce.
    EXPECT_FALSE(first->Header("Connection").has_value());
    // The second request is sent only after the first answer: the connection stayed open.
    ASSERT_TRUE(client->Send("GET /missing HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto second = client->ReadResponse();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->status, 404);
    // Two pipelined requests are answered in order.
    ASSERT_TRUE(client->Send("GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto one = client->ReadResponse();
    auto two = client->ReadResponse();
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->body, "Cannot GET /one");
    EXPECT_EQ(two->body, "Cannot GET /two");
}

TEST_F(RoutingTest, ConnectionCloseIsHonoured) {
    // The first request asks for the close; the second gets it by default, since HTTP/1.0
    // connections end after one answer unless keep-alive is requested.
    for (const std::string request :
         {"GET /missing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "GET /missing HTTP/1.0\r\n\r\n"}) {
        auto client = RawClient::Connect();
        ASSERT_TRUE(client) << client.error().message;
        ASSERT_TRUE(client->Send(request));
        auto r = client->ReadResponse();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status, 404);
        EXPECT_EQ(r->Header("Connection"), "close");
        EXPECT_TRUE(client->PeerClosed());
    }
    // An HTTP/1.0 client that asks for keep-alive gets it, and is told so.
    auto client = RawClient::Connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send("GET /missing HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto r = client->ReadResponse();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Header("Connection"), "keep-alive");
    // The header alone would not prove that the connection stayed open; a second answer on it
    // does.
    ASSERT_TRUE(client->Send("GET /again HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto again = client->ReadResponse();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->body, "Cannot GET /again");
}

}  // namespace
}  // namespace showdial::testing
