/*
 * Checks how inline script and style blocks are turned into hash sources, how those sources enter
 * a content security policy, and when the resulting headers are added to a response. The tests
 * follow that path from the inside out: hashing a page, hashing through the cache, merging into a
 * policy, then the whole step on a response. Expected hashes are fixed strings, so the cached and
 * uncached routes are both held to the same known values.
 */
#include "platform/http/detail/security_headers.hpp"

#include <gtest/gtest.h>

#include "platform/http/server.hpp"

namespace platform::http::detail {
namespace {

// Known SHA-256 digests, in base64.
constexpr const char* kAbc = "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='";
constexpr const char* kEmpty = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

TEST(SecurityHeaders, HashesTheTextOfInlineBlocksOnly) {
    struct Case {
        std::string html;
        std::vector<std::string> scripts, styles;
    };
    // In the STYLE row the '>' inside the quoted attribute does not end the tag, so the hashed
    // text is "abc" and not `y">abc`. "data-src" is no src because a '-' precedes it instead of a
    // blank or slash. "<scripts>" is passed over because the character after "<script" neither
    // ends the name nor the tag. An empty element still gets a source.
    const Case cases[] = {
        {"<p>no blocks</p>", {}, {}},
        {"<script>abc</script>", {kAbc}, {}},
        {"<STYLE media=\"x>y\">abc</Style>", {}, {kAbc}},
        {"<script></script><style>abc</style>", {kEmpty}, {kAbc}},
        {"<script src=\"/a.js\"></script><script>abc</script>", {kAbc}, {}},
        {"<script type=\"module\" src='/a.js'></script>", {}, {}},
        {"<script data-src=\"x\">abc</script>", {kAbc}, {}},       // not a src attribute
        {"<script>abc</script><script>abc</script>", {kAbc}, {}},  // listed once
        {"<scripts>abc</scripts>", {}, {}},
        {"<script>abc", {}, {}},  // never closed: nothing to allow
    };
    for (const auto& c : cases) {
        const InlineHashes hashes = HashInlineBlocks(c.html);
        EXPECT_EQ(hashes.scripts, c.scripts) << c.html;
        EXPECT_EQ(hashes.styles, c.styles) << c.html;
    }
}

TEST(SecurityHeaders, CachedHashesAreTheHashesOfTheirOwnText) {
    InlineHashCache cache;
    // The first round fills the cache and the second reads from it; both must give the same
    // sources.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(HashInlineBlocks("<script>abc</script><style></style>", &cache).scripts,
                  std::vector<std::string>{kAbc});
        EXPECT_EQ(HashInlineBlocks("<script></script><style>abc</style>", &cache).scripts,
                  std::vector<std::string>{kEmpty});
    }
    // Far more texts than the cache keeps: each still gets its own hash.
    for (int i = 0; i < 5000; ++i) {
        // The cache holds at most 16 shards x 256 entries = 4096, so 5000 texts force at least one
        // shard to be cleared on the way. The expected value is hashed without a cache, which
        // keeps the two sides independent.
        const std::string text = std::to_string(i);
        EXPECT_EQ(cache.Source(text), HashInlineBlocks("<script>" + text + "</script>").scripts.at(0)) << i;
    }
    EXPECT_EQ(cache.Source("abc"), kAbc);
    // Whole pages are remembered per policy and per page, also in a connection's memo.
    InlineHashCache::PageMemo memo;
    // The memo holds a single page, so the two pages that share it keep displacing each other, and
    // neither may be given the other's policy. The calls without a memo go to the shared shards.
    // The 'none' call repeats a page under another policy, which must get its own entry: the
    // policy's hash seeds the page's key.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(cache.Policy("script-src 'self'", "<script>abc</script>", &memo),
                  std::string("script-src 'self' ") + kAbc);
        EXPECT_EQ(cache.Policy("script-src 'self'", "<script></script>", &memo),
                  std::string("script-src 'self' ") + kEmpty);
        EXPECT_EQ(cache.Policy("script-src 'self'", "<script>abc</script>"), std::string("script-src 'self' ") + kAbc);
        EXPECT_EQ(cache.Policy("script-src 'none'", "<script>abc</script>"), std::string("script-src 'none' ") + kAbc);
        EXPECT_EQ(cache.Policy("script-src 'self'", "<script></script>"), std::string("script-src 'self' ") + kEmpty);
    }
}

TEST(SecurityHeaders, HashesGoIntoTheirDirectivesOnly) {
    const InlineHashes hashes{{"'sha256-s'"}, {"'sha256-t'", "'sha256-u'"}};
    // Sources go at the end of their directive, before the semicolon, in list order. The blank
    // after each semicolon is skipped just for comparing the name and stays in the output.
    EXPECT_EQ(WithInlineHashes("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'", hashes),
              "default-src 'none'; script-src 'self' 'sha256-s'; style-src 'self' 'sha256-t' 'sha256-u'; img-src "
              "'self'");
    // Without a script-src directive nothing inline is allowed, so none is made up.
    EXPECT_EQ(WithInlineHashes("default-src 'none'", hashes), "default-src 'none'");
    EXPECT_EQ(WithInlineHashes("default-src 'self'; script-src 'self'", InlineHashes{}),
              "default-src 'self'; script-src 'self'");
}

TEST(SecurityHeaders, OnHTMLAnswersOnlyAndNeverOverAHandlersOwn) {
    const auto defaults = DefaultHTMLSecurityHeaders();
    Response html{200, {{"content-type", "text/html; charset=utf-8"}}, "<script>abc</script>"};
    AddHTMLSecurityHeaders(html, defaults, true);
    // One header of the handler's plus three defaults; the checks by index below rely on this
    // count and on the defaults being appended in order.
    ASSERT_EQ(html.headers.size(), 4u);
    EXPECT_EQ(html.headers[1], Header("X-Content-Type-Options", "nosniff"));
    EXPECT_EQ(html.headers[2].first, "Content-Security-Policy");
    // The semicolon in the searched text shows that the hash closes the script-src directive and
    // did not land in a later one.
    EXPECT_NE(html.headers[2].second.find(std::string("script-src 'self' ") + kAbc + ";"), std::string::npos)
        << html.headers[2].second;
    EXPECT_NE(html.headers[2].second.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(html.headers[3], Header("Referrer-Policy", "strict-origin-when-cross-origin"));

    Response unhashed{200, {{"Content-Type", "text/html"}}, "<script>abc</script>"};
    AddHTMLSecurityHeaders(unhashed, defaults, false);
    EXPECT_EQ(unhashed.headers[2].second, kContentSecurityPolicy);

    Response compressed{200, {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}}, "<script>abc</script>"};
    AddHTMLSecurityHeaders(compressed, defaults, true);
    // At index 3 here, as the response starts with two headers and the policy is the second
    // default. The gzip body is not searched, so the policy goes out without hashes.
    EXPECT_EQ(compressed.headers[3].second, kContentSecurityPolicy);

    Response own{200, {{"Content-Type", "text/html"}, {"content-security-policy", "default-src 'self'"}}, ""};
    AddHTMLSecurityHeaders(own, defaults, true);
    // Two headers of its own plus the two defaults it lacks; the lower-case name still counts as
    // the handler's policy.
    ASSERT_EQ(own.headers.size(), 4u);
    EXPECT_EQ(own.headers[1].second, "default-src 'self'");

    // No Content-Type, JSON, and plain text whose body looks like HTML: the header decides, not
    // the body. The loop copies each response because the list's elements are const and the call
    // needs one it may change.
    for (Response other :
         {Response{200, {}, "<script>abc</script>"}, Response{200, {{"Content-Type", "application/json"}}, "{}"},
          Response{200, {{"Content-Type", "text/plain; charset=utf-8"}}, "<html>"}}) {
        const auto before = other.headers;
        AddHTMLSecurityHeaders(other, defaults, true);
        EXPECT_EQ(other.headers, before);
    }
}

}  // namespace
}  // namespace platform::http::detail
