/*
 * Runs CheckFraming over one table of raw request heads and compares each result with the exact
 * refusal text, or with nothing for a head that is to be served. No parser takes part, so each row
 * supplies the version that the parser would have reported. The heads to serve come first, then
 * the heads to refuse.
 */
#include "platform/http/detail/framing.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::http::detail {
namespace {

TEST(Framing, HeadsToServeAndHeadsToRefuse) {
    struct Case {
        std::string head;
        // Must agree with the request line by hand, since CheckFraming skips that line and relies
        // on this number.
        unsigned version;
        std::optional<std::string> refusal;
    };
    // Some rows pin the order of the checks: a leading " Host: x" is reported as folding before
    // the missing Host is noticed, and gzip with a Content-Length gets the length message, not the
    // coding one. The empty Transfer-Encoding is refused by its count of 0 alone, as no item ever
    // clears chunkedOnly.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 11, std::nullopt},
        {"GET / HTTP/1.1\r\nhOsT: x\r\nAccept: */*\r\n\r\n", 11, std::nullopt},
        {"GET / HTTP/1.0\r\n\r\n", 10, std::nullopt},
        {"GET / HTTP/1.1\r\nHost:\r\n\r\n", 11, std::nullopt},  // empty, as for a target without authority
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 11, std::nullopt},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: CHUNKED\r\n\r\n", 11, std::nullopt},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", 11, std::nullopt},
        {"GET / HTTP/1.1\r\nX-Note: a\tb c\r\nHost: x\r\n\r\n", 11, std::nullopt},

        {"GET / HTTP/1.1\r\n\r\n", 11, "missing Host"},
        {"GET / HTTP/1.1\r\nX-Host: x\r\n\r\n", 11, "missing Host"},
        {"GET / HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n", 11, "duplicate Host"},
        {"GET / HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", 10, "duplicate Host"},
        {"GET / HTTP/1.1\r\nHost: x, y\r\n\r\n", 11, "duplicate Host"},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Long: a\r\n b\r\n\r\n", 11, "obsolete line folding"},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Long: a\r\n\tb\r\n\r\n", 11, "obsolete line folding"},
        {"GET / HTTP/1.1\r\n Host: x\r\n\r\n", 11, "obsolete line folding"},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 11, "bad Transfer-Encoding"},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 11, "bad Transfer-Encoding"},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 11, "bad Transfer-Encoding"},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", 11,
         "bad Transfer-Encoding"},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 11, "bad Transfer-Encoding"},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n\r\n", 11, "bad Transfer-Encoding"},
        {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 10, "bad Transfer-Encoding"},
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n", 11,
         "Content-Length with Transfer-Encoding"},
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 11,
         "Content-Length with Transfer-Encoding"},
    };
    for (const auto& c : cases) {
        // Prints the head to identify the failing row; EXPECT_EQ lets the remaining rows run.
        EXPECT_EQ(CheckFraming(c.head, c.version), c.refusal) << c.head;
    }
}

}  // namespace
}  // namespace platform::http::detail
