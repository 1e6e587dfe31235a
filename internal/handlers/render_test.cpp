// Sending pages: gzip when accepted, strong tags from the bytes sent, 304 on a matching
// If-None-Match, and the reuse of the last compressed form.
#include "internal/handlers/render.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/gunzip/gunzip.hpp"

namespace showdial::handlers {
namespace {

using showdial::testing::Gunzip;

// One response, copied out of its Context so that it outlives it. The headers sit in a map, so a
// test can ask for one by name or prove with count() that it was not sent.
struct Sent {
    int status;
    std::map<std::string, std::string> headers;
    std::string body;
};

// Runs SendHTML on a Context built in memory, with no server. The caller owns `last`, so
// consecutive calls with the same one act as consecutive requests for one page. Bytes() is copied
// into a string because the response goes away with `c` on return.
Sent Send(const std::string& html, LastForm& last, std::vector<platform::http::Header> request) {
    platform::http::Context c(platform::http::Request{"GET", "/", std::move(request), {}});
    SendHTML(c, html, last);
    return {c.response().status, {c.response().headers.begin(), c.response().headers.end()},
            std::string(c.response().Bytes())};
}

// The edge rows: a q of zero refuses, however many zeros it is written with; the name matches in
// any case and with spaces around it, but only as a whole, so "gzipx" is refused.
TEST(Render, AcceptEncodingTable) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},         {"gzip", true},           {"GZIP", true},   {"deflate, gzip;q=0.5", true},
        {"gzip;q=0", false}, {"gzip; q=0.000", false}, {"br", false},    {"x-gzip", true},
        {"*", true},         {"*;q=0", false},         {"gzipx", false}, {" identity , gzip ", true},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(AcceptsGzip(value), want) << value;
}

// The last two rows must miss: a tag that differs in its final digit, and the right digits without
// their quotes, which are part of the tag.
TEST(Render, IfNoneMatchTable) {
    const std::string tag = "\"0123456789abcdef\"";
    const std::pair<std::string, bool> cases[] = {
        {tag, true},
        {"W/" + tag, true},
        {"\"x\", " + tag, true},
        {"*", true},
        {"\"0123456789abcdee\"", false},
        {"0123456789abcdef", false},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(NoneMatchHits(value, tag), want) << value;
}

// All sends share one LastForm, so the identity and gzip answers must keep separate tags even when
// they come from the same held form.
TEST(Render, GzipAndIdentityCarryTheirOwnTagsAndRevalidate) {
    LastForm last;
    const std::string html = "<html>" + std::string(5000, 'x') + "</html>";
    const Sent plain = Send(html, last, {});
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, html);
    EXPECT_EQ(plain.headers.count("Content-Encoding"), 0u);
    EXPECT_EQ(plain.headers.at("Vary"), "Accept-Encoding");
    EXPECT_EQ(plain.headers.at("Cache-Control"), "no-cache");

    const Sent gz = Send(html, last, {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(gz.status, 200);
    EXPECT_EQ(gz.headers.at("Content-Encoding"), "gzip");
    // The page is 6 + 5000 + 7 = 5013 bytes, so the gzip body must stay under 501; a run of one
    // letter shrinks far below that.
    EXPECT_LT(gz.body.size(), html.size() / 10);
    EXPECT_EQ(Gunzip(gz.body), html);
    EXPECT_NE(gz.headers.at("ETag"), plain.headers.at("ETag"));

    // Each tag revalidates its own form only.
    EXPECT_EQ(Send(html, last, {{"If-None-Match", plain.headers.at("ETag")}}).status, 304);
    // The 304 must still carry the tag of the form it confirms, here the gzip one.
    const Sent notModified = Send(html, last, {{"Accept-Encoding", "gzip"}, {"If-None-Match", gz.headers.at("ETag")}});
    EXPECT_EQ(notModified.status, 304);
    EXPECT_TRUE(notModified.body.empty());
    EXPECT_EQ(notModified.headers.at("ETag"), gz.headers.at("ETag"));
    // The identity tag from a client that now takes gzip names other bytes than those it would be
    // sent, so the full answer goes out.
    EXPECT_EQ(Send(html, last, {{"Accept-Encoding", "gzip"}, {"If-None-Match", plain.headers.at("ETag")}}).status, 200);

    // Other bytes: another tag, and the old one no longer matches.
    const Sent changed = Send(html + "!", last, {{"If-None-Match", plain.headers.at("ETag")}});
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(changed.headers.at("ETag"), plain.headers.at("ETag"));
}

TEST(Render, TheSameBytesAreCompressedOnce) {
    LastForm last;
    const std::string html(20000, 'y');
    Send(html, last, {{"Accept-Encoding", "gzip"}});
    // Holding this pointer keeps the first form alive, so a later form cannot reuse its address
    // and pass for it in the comparisons below.
    const auto first = last.Get();
    ASSERT_TRUE(first);
    Send(html, last, {{"Accept-Encoding", "gzip"}});
    // An identity request for the same bytes must not replace the form either, or the next gzip
    // client would pay for compression again.
    Send(html, last, {});
    EXPECT_EQ(last.Get(), first);  // the same form object: nothing was compressed again
    Send(html + "z", last, {{"Accept-Encoding", "gzip"}});
    EXPECT_NE(last.Get(), first);
}

// A kept page is sent by reference in both encodings, with the tags SendHTML gives the same bytes.
TEST(Render, AKeptPageIsSentByReferenceWithTheSameTags) {
    const std::string html = "<html>" + std::string(4000, 'k') + "</html>";
    // The expected tags and gzip body come from SendHTML with its own LastForm, so SendKept below
    // starts with nothing encoded.
    LastForm fresh;
    const Sent plain = Send(html, fresh, {});
    const Sent gz = Send(html, fresh, {{"Accept-Encoding", "gzip"}});

    const KeptBytes kept = Keep(html);
    LastForm last;
    // The order matters: identity first, then gzip when no compressed bytes exist yet, then gzip
    // again to reuse them.
    for (const bool gzip : {false, true, true}) {
        SCOPED_TRACE(gzip ? "gzip" : "identity");
        std::vector<platform::http::Header> request;
        if (gzip) request.push_back({"Accept-Encoding", "gzip"});
        platform::http::Context c(platform::http::Request{"GET", "/", request, {}});
        SendKept(c, kept, last);
        const auto& r = c.response();
        EXPECT_EQ(r.status, 200);
        // Fatal on purpose: the checks below compare this pointer.
        ASSERT_TRUE(r.shared);
        EXPECT_TRUE(r.body.empty());
        if (gzip) {
            // Compares pointers, not contents: equal bytes in another buffer would fail.
            EXPECT_EQ(r.shared, last.Get()->gzip) << "the gzip form itself, compressed once";
            EXPECT_EQ(std::string(r.Bytes()), gz.body);
        } else {
            EXPECT_EQ(r.shared, kept.html);
        }
        std::string etag;
        for (const auto& [k, v] : r.headers) {
            if (k == "ETag") etag = v;
        }
        EXPECT_EQ(etag, gzip ? gz.headers.at("ETag") : plain.headers.at("ETag"));
    }
    platform::http::Context again(
        platform::http::Request{"GET", "/", {{"If-None-Match", plain.headers.at("ETag")}}, {}});
    SendKept(again, kept, last);
    EXPECT_EQ(again.response().status, 304);
    EXPECT_TRUE(again.response().Bytes().empty());
}

}  // namespace
}  // namespace showdial::handlers
