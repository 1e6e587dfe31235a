/*
 * Pins the bytes SerializeHead writes, so a change in header order, defaults or line endings fails
 * here. The first two tests compare the whole head, the last two look for single lines in it. All
 * pass the same fixed date, so no result depends on the clock.
 */
#include "platform/http/detail/wire.hpp"

#include <gtest/gtest.h>

namespace platform::http::detail {
namespace {

constexpr std::string_view kDate = "Tue, 28 Jan 2025 10:15:00 GMT";

TEST(SerializeHead, DefaultsAndFraming) {
    Response r;
    r.status = 404;
    r.body = "Cannot GET /x";
    // The body's 13 characters give the Content-Length; None leaves out the Connection line.
    EXPECT_EQ(SerializeHead(r, kDate, ConnectionHeader::None),
              "HTTP/1.1 404 Not Found\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Content-Length: 13\r\n"
              "Date: Tue, 28 Jan 2025 10:15:00 GMT\r\n"
              "\r\n");
}

TEST(SerializeHead, HandlerHeadersKeptServerOwnedOnesReplaced) {
    Response r;
    r.status = 405;
    r.body = "Method Not Allowed";
    // The false 999 gives way to the body's 18 bytes. X-Split loses its CR and LF, so "Injected:
    // 1" stays inside that value instead of starting a header.
    r.headers = {{"Allow", "GET, HEAD"},
                 {"Content-Type", "text/html; charset=utf-8"},
                 {"Content-Length", "999"},
                 {"Date", "yesterday"},
                 {"X-Split", "a\r\nInjected: 1"}};
    EXPECT_EQ(SerializeHead(r, kDate, ConnectionHeader::Close),
              "HTTP/1.1 405 Method Not Allowed\r\n"
              "Allow: GET, HEAD\r\n"
              "Content-Type: text/html; charset=utf-8\r\n"
              "X-Split: aInjected: 1\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Content-Length: 18\r\n"
              "Date: Tue, 28 Jan 2025 10:15:00 GMT\r\n"
              "Connection: close\r\n"
              "\r\n");
}

TEST(SerializeHead, SharedBytesAreTheBodyAndAHandlersNosniffIsKept) {
    Response r;
    r.body = "ignored";
    // Shared bytes win over `body`: the length is 1000, not 7.
    r.shared = std::make_shared<const std::string>(std::string(1000, 'x'));
    r.headers = {{"x-content-type-options", "nosniff"}};
    const std::string head = SerializeHead(r, kDate, ConnectionHeader::None);
    EXPECT_NE(head.find("\r\nContent-Length: 1000\r\n"), std::string::npos) << head;
    // This search is case-sensitive, so it would find the server's own spelling but passes over
    // the handler's lower-case one.
    EXPECT_EQ(head.find("X-Content-Type-Options"), std::string::npos) << head;
    EXPECT_EQ(r.Bytes().size(), 1000u);
}

TEST(SerializeHead, KeepAliveForOldClientsAndNoServerHeader) {
    Response r;
    const std::string head = SerializeHead(r, kDate, ConnectionHeader::KeepAlive);
    EXPECT_NE(head.find("\r\nConnection: keep-alive\r\n"), std::string::npos);
    // An empty body still states its length, which tells a keep-alive client where the answer
    // ends.
    EXPECT_NE(head.find("\r\nContent-Length: 0\r\n"), std::string::npos);
    EXPECT_EQ(head.find("Server:"), std::string::npos);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
}

}  // namespace
}  // namespace platform::http::detail
