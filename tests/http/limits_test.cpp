// Request limits and malformed requests: the answer, and the connection closed after it.
#include "tests/http/e2e_support.hpp"

namespace showdial::testing {
namespace {

// Probes the server's size limits and its handling of broken requests by writing raw bytes to a
// socket. A test connects a RawClient, passes the bytes to Exchange and checks the answer, then
// the connection: after a refusal with 400, 413 or 431 the peer must have closed it, while after
// an accepted request a second one on the same client shows that it still works. kBodyLimit is 4
// MiB (4 * 1024 * 1024), and the body tests sit exactly on it or just above it.
constexpr std::size_t kBodyLimit = 4194304;

class LimitsTest : public SharedServerTest {};

// Sends bytes on a new connection and reads one answer.
HttpResponse Exchange(RawClient& client, const std::string& bytes) {
    // A failed send is recorded but does not stop the read, so an answer that the server gave
    // before taking all the bytes is still checked. ASSERT_ macros cannot be used here because the
    // function returns a value.
    if (auto sent = client.Send(bytes); !sent) ADD_FAILURE() << sent.error().message;
    auto r = client.ReadResponse();
    if (!r) {
        ADD_FAILURE() << r.error().message;
        return {};
    }
    return *r;
}

TEST_F(LimitsTest, HeaderOfExactlyTheLimitIsServed) {
    auto client = RawClient::Connect();
    ASSERT_TRUE(client);
    const std::string request = RequestOfHeaderSize(4096);
    ASSERT_EQ(request.size(), 4096u);
    const HttpResponse r = Exchange(*client, request);
    EXPECT_EQ(r.status, 200);
    // And the connection goes on.
    const HttpResponse next = Exchange(*client, "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(next.status, 404);
}

TEST_F(LimitsTest, HeaderOneByteOverTheLimitIs431AndCloses) {
    // 4097 is the first size past the limit. Each size needs its own connection because the server
    // closes it after refusing.
    for (const std::size_t size : {4097u, 5000u, 20000u}) {
        auto client = RawClient::Connect();
        ASSERT_TRUE(client);
        const HttpResponse r = Exchange(*client, RequestOfHeaderSize(size));
        EXPECT_EQ(r.status, 431) << size;
        EXPECT_EQ(r.body, "Request Header Fields Too Large") << size;
        EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_TRUE(r.Header("Date").has_value());
        EXPECT_TRUE(client->PeerClosed()) << size;
    }
}

TEST_F(LimitsTest, HeaderLimitCountsOnlyTheHeaderNotABodySentWithIt) {
    // 4096 bytes of head followed at once by a body in the same write: the body does not count.
    std::string head = RequestOfHeaderSize(4096 - 20);
    // PUT is as long as GET, so the swap leaves the size at 4076.
    head.replace(0, 3, "PUT");  // "/" has only GET and HEAD routes: 405 once parsed
    // The inserted line is 20 bytes with its CRLF, which brings the head to 4076 + 20 = 4096. It
    // goes in before the last two bytes, the blank line that ends the head; after them it would be
    // read as body.
    head.insert(head.size() - 2, "Content-Length: 18\r\n");
    ASSERT_EQ(head.size(), 4096u);
    auto client = RawClient::Connect();
    ASSERT_TRUE(client);
    const HttpResponse r = Exchange(*client, head + "0123456789abcdefgh");
    EXPECT_EQ(r.status, 405);
}

TEST_F(LimitsTest, ExpectContinueGetsAnInterimAnswerBeforeTheBody) {
    auto client = RawClient::Connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Send("POST /missing HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
    // The body is held back until this read returns; sending it earlier would not show that the
    // server answers the Expect header first.
    auto interim = client->ReadResponse();
    ASSERT_TRUE(interim) << interim.error().message;
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(client->Send("hello"));
    auto final = client->ReadResponse();
    ASSERT_TRUE(final) << final.error().message;
    EXPECT_EQ(final->status, 404);
    EXPECT_EQ(final->body, "Cannot POST /missing");
}

TEST_F(LimitsTest, BodyOfExactlyTheLimitIsRead) {
    auto client = RawClient::Connect();
    ASSERT_TRUE(client);
    const std::string body(kBodyLimit, 'b');
    const HttpResponse r = Exchange(
        *client, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(r.status, 405);  // routed after the whole body was read
    EXPECT_EQ(r.body, "Method Not Allowed");
    // Had any of the body been left unread, its bytes would be taken for the start of this request
    // and the answer would not be 404.
    const HttpResponse next = Exchange(*client, "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(next.status, 404);
}

TEST_F(LimitsTest, BodyOneByteOverTheLimitIs413AndCloses) {
    const std::string body(kBodyLimit + 1, 'b');
    auto client = RawClient::Connect();
    ASSERT_TRUE(client);
    const HttpResponse r = Exchange(
        *client, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, "Request Entity Too Large");
    EXPECT_TRUE(client->PeerClosed());
}

TEST_F(LimitsTest, ChunkedBodyOverTheLimitIs413) {
    auto client = RawClient::Connect();
    ASSERT_TRUE(client);
    // Five chunks of 1048576 bytes make 5242880, over the limit of 4194304, whereas four would
    // only reach it. No Content-Length announces the total, so the server can find the excess only
    // by counting what arrives.
    const std::size_t chunk = 1 << 20;
    std::string request = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk);
    for (int i = 0; i < 5; ++i) request += size + std::string(chunk, 'c') + "\r\n";
    request += "0\r\n\r\n";
    const HttpResponse r = Exchange(*client, request);
    EXPECT_EQ(r.status, 413);
    EXPECT_TRUE(client->PeerClosed());
}

TEST_F(LimitsTest, UnparsableRequestIs400WithTheParserText) {
    // In order: a header line without a colon, an unsupported version, a length that is not a
    // number, and a request line without a target.
    const std::string requests[] = {
        "GET / HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
        "GET\r\n\r\n",
    };
    for (const auto& request : requests) {
        auto client = RawClient::Connect();
        ASSERT_TRUE(client);
        const HttpResponse r = Exchange(*client, request);
        EXPECT_EQ(r.status, 400) << request;
        EXPECT_FALSE(r.body.empty()) << request;
        EXPECT_NE(r.body, "Bad Request") << "the parser's own text is expected: " << request;
        EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_TRUE(client->PeerClosed()) << request;
    }
}

TEST_F(LimitsTest, ServerKeepsServingAfterClientsVanish) {
    {
        auto client = RawClient::Connect();
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->Send("GET / HTTP/1.1\r\nHost: x\r\nX-Half: "));  // then gone mid-header
    }
    {
        auto client = RawClient::Connect();
        ASSERT_TRUE(client);
        // The head promises 100 bytes but only 5 follow, so this client leaves while the server
        // still expects a body.
        ASSERT_TRUE(client->Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nshort"));
    }
    EXPECT_EQ(MustFetch("GET", "/missing").status, 404);
}

}  // namespace
}  // namespace showdial::testing
