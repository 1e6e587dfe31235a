/*
 * Checks the codec helpers one by one against literal inputs and expected outputs, with no server
 * or shared fixture. The helpers with many edge cases run through local tables, and each failure
 * prints the input that caused it. Much of the weight is on input that must survive unchanged,
 * such as broken escapes, inner slashes and non-ASCII bytes. A new rule for such a helper is
 * covered by adding a row to its table.
 */
#include "platform/http/codec.hpp"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

TEST(NormalizePath, LowercasesAndTrimsTrailingSlashesOnly) {
    struct Case {
        std::string_view in, want;
    };
    // "/A%2F/" shows both rules at once: the hex digit is lower-cased like any other letter, yet
    // the encoded slash stays encoded and is not trimmed.
    const Case cases[] = {
        {"/", "/"},
        {"//", "/"},
        {"/TVSHOW", "/tvshow"},
        {"/tvshow/", "/tvshow"},
        {"/TvShow///", "/tvshow"},
        {"/tv%73how", "/tv%73how"},  // no percent-decoding
        {"/A%2F/", "/a%2f"},
        {"/a//b", "/a//b"},          // only the trailing ones
        {"/\xc3\x89", "/\xc3\x89"},  // non-ASCII bytes are left alone
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizePath(c.in), c.want) << c.in;
}

TEST(SplitTarget, CutsAtFirstQuestionMark) {
    EXPECT_EQ(SplitTarget("/tvshow?ttid=tt1?x").path, "/tvshow");
    EXPECT_EQ(SplitTarget("/tvshow?ttid=tt1?x").rawQuery, "ttid=tt1?x");
    EXPECT_EQ(SplitTarget("/a").rawQuery, "");
    EXPECT_EQ(SplitTarget("/a?").path, "/a");
}

TEST(DecodeQueryComponent, DecodesEscapesAndKeepsBrokenOnes) {
    struct Case {
        std::string_view in, want;
    };
    // In "%%41" the first "%" is followed by "%4", which is no hex pair, so it is kept and the
    // scan goes on to decode "%41" as "A". The "%00" row gives its length explicitly because a
    // view built from the bare literal would stop at the NUL and be empty.
    const Case cases[] = {
        {"tt0903747", "tt0903747"},
        {"a+b", "a b"},
        {"a%20b", "a b"},
        {"%2B", "+"},
        {"%e2%82%ac", "\xe2\x82\xac"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%%41", "%A"},
        {"%4g", "%4g"},
        {"%00", std::string_view("\0", 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeQueryComponent(c.in), c.want) << c.in;
}

TEST(QueryValue, FirstExactDecodedName) {
    struct Case {
        std::string_view query, name;
        std::optional<std::string> want;
    };
    // The optional separates a parameter that is there but empty ("ttid", "ttid=") from one that
    // is absent (nullopt).
    const Case cases[] = {
        {"ttid=tt0903747", "ttid", "tt0903747"},
        {"a=1&ttid=x&ttid=y", "ttid", "x"},
        {"TTID=x&ttid=y", "ttid", "y"},  // names are case-sensitive
        {"ttidx=1&ttid=2", "ttid", "2"},
        {"tt%69d=enc", "ttid", "enc"},  // the name is decoded before comparing
        {"ttid", "ttid", ""},
        {"ttid=", "ttid", ""},
        {"&&ttid=a+b%21", "ttid", "a b!"},
        {"ttid=a=b", "ttid", "a=b"},
        {"other=1", "ttid", std::nullopt},
        {"", "ttid", std::nullopt},
        {"ttid=%", "ttid", "%"},
    };
    for (const auto& c : cases) EXPECT_EQ(QueryValue(c.query, c.name), c.want) << c.query;
}

TEST(EscapeHTML, EscapesTheFiveCharacters) {
    EXPECT_EQ(EscapeHTML("/a<b>&'\"c"), "/a&lt;b&gt;&amp;&#39;&#34;c");
    EXPECT_EQ(EscapeHTML("/plain"), "/plain");
}

TEST(ReasonPhrase, StandardPhrases) {
    EXPECT_EQ(ReasonPhrase(400), "Bad Request");
    EXPECT_EQ(ReasonPhrase(404), "Not Found");
    EXPECT_EQ(ReasonPhrase(405), "Method Not Allowed");
    EXPECT_EQ(ReasonPhrase(413), "Request Entity Too Large");
    EXPECT_EQ(ReasonPhrase(431), "Request Header Fields Too Large");
    EXPECT_EQ(ReasonPhrase(500), "Internal Server Error");
    EXPECT_EQ(ReasonPhrase(501), "Not Implemented");
    EXPECT_EQ(ReasonPhrase(503), "Service Unavailable");
    EXPECT_EQ(ReasonPhrase(299), "");
}

TEST(FormatHTTPDate, IMFFixdate) {
    // 784111777 is 9075 days and 31777 seconds: 8 h, 49 min and 37 s. 9075 leaves 3 when divided
    // by 7, and three days after the epoch's Thursday is Sunday.
    EXPECT_EQ(FormatHTTPDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(FormatHTTPDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(FormatHTTPDate(1738059300), "Tue, 28 Jan 2025 10:15:00 GMT");
}

TEST(EqualFoldASCII, OnlyASCIILettersFold) {
    EXPECT_TRUE(EqualFoldASCII("Content-Type", "content-type"));
    EXPECT_FALSE(EqualFoldASCII("Content-Type", "content-typ"));
    // The two texts are the UTF-8 forms of an upper-case and a lower-case accented letter, which
    // must stay different.
    EXPECT_FALSE(EqualFoldASCII("\xc3\x89", "\xc3\xa9"));
    EXPECT_FALSE(EqualFoldASCII("[", "{"));  // 0x5B and 0x7B differ by the case bit but are not letters
}

}  // namespace
}  // namespace platform::http
