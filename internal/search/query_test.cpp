// How a typed query is cleaned and classified, and the small text helpers the searches share.
#include "internal/search/query.hpp"

#include <gtest/gtest.h>

namespace showdial::search {
namespace {

// Checks kind, cleaned text and id together; the words are left to the next test.
TEST(ParseQuery, ClassifiesWhatWasTyped) {
    struct Case {
        // A std::string rather than a char pointer, so that the case with a NUL inside keeps its
        // full seven bytes.
        std::string raw;
        QueryKind kind;
        std::string text;
        std::string ttid;
    };
    // Lengths sit on both sides of each limit: one and two characters, 100 and 101. "tt123" has
    // too few digits for an id and falls back to words. The literal "a\x01\x7f" is closed before
    // the "b" because a hex escape would otherwise take the b as another digit.
    const Case cases[] = {
        {"", QueryKind::Empty, "", ""},
        {" \t\n ", QueryKind::Empty, "", ""},
        {"a", QueryKind::TooShort, "a", ""},
        {" é ", QueryKind::TooShort, "é", ""},
        {"ab", QueryKind::Words, "ab", ""},
        {"  Breaking \t  Bad ", QueryKind::Words, "Breaking Bad", ""},
        {std::string(100, 'x'), QueryKind::Words, std::string(100, 'x'), ""},
        {std::string(101, 'x'), QueryKind::TooLong, std::string(101, 'x'), ""},
        // 100 two-byte characters are 100 characters, not 200.
        {[] {
             // Builds 200 bytes that CountChars counts as 100, exactly the limit; counting bytes
             // would answer TooLong.
             std::string s;
             for (int i = 0; i < 100; ++i) s += "é";
             return s;
         }(),
         QueryKind::Words,
         [] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += "é";
             return s;
         }(),
         ""},
        {"tt0903747", QueryKind::TitleId, "tt0903747", "tt0903747"},
        {" TT0903747 ", QueryKind::TitleId, "TT0903747", "tt0903747"},
        {"tt11280740", QueryKind::TitleId, "tt11280740", "tt11280740"},
        {"tt123", QueryKind::Words, "tt123", ""},
        {"tt0903747 season 2", QueryKind::Words, "tt0903747 season 2", ""},
        {"https://www.imdb.com/title/tt0903747/?ref_=nv_sr_srsg_0", QueryKind::TitleId,
         "https://www.imdb.com/title/tt0903747/?ref_=nv_sr_srsg_0", "tt0903747"},
        {"imdb.com/title/tt11280740/episodes/?season=2", QueryKind::TitleId,
         "imdb.com/title/tt11280740/episodes/?season=2", "tt11280740"},
        {"https://m.imdb.com/title/tt0306414", QueryKind::TitleId, "https://m.imdb.com/title/tt0306414", "tt0306414"},
        {"/title/ttabc/ then /title/tt0944947/", QueryKind::TitleId, "/title/ttabc/ then /title/tt0944947/",
         "tt0944947"},
        // A pasted address is an id however long it is.
        {"https://www.imdb.com/title/tt0903747/?" + std::string(200, 'r'), QueryKind::TitleId,
         "https://www.imdb.com/title/tt0903747/?" + std::string(200, 'r'), "tt0903747"},
        // Controls (NUL included) are blanks; invalid bytes are U+FFFD.
        {std::string("bad\0guy", 7), QueryKind::Words, "bad guy", ""},
        {"a\x01\x7f"
         "b",
         QueryKind::Words, "a b", ""},
        {"caf\xe9", QueryKind::Words, "caf\xef\xbf\xbd", ""},
        {"<script>alert(1)</script>", QueryKind::Words, "<script>alert(1)</script>", ""},
    };
    for (const Case& c : cases) {
        const Query q = ParseQuery(c.raw);
        // The raw text is printed on failure, as the table's rows have no names.
        EXPECT_EQ(q.kind, c.kind) << c.raw;
        EXPECT_EQ(q.text, c.text) << c.raw;
        EXPECT_EQ(q.ttid, c.ttid) << c.raw;
    }
}

TEST(ParseQuery, SplitsWordsAtBlanks) {
    // The no-break space is above the control ranges Clean lists, so it is a blank only through
    // IsSpace.
    EXPECT_EQ(ParseQuery(" the  office\u00a0us ").words, (std::vector<std::string>{"the", "office", "us"}));
    // One character is TooShort, and ParseQuery returns before it splits.
    EXPECT_TRUE(ParseQuery("x").words.empty());
}

TEST(LoggedQuery, CutsAtAHundredBytesOnACharacterBoundary) {
    EXPECT_EQ(LoggedQuery("short"), "short");
    // Byte 100 is a plain letter, so the cut stays at the full hundred.
    EXPECT_EQ(LoggedQuery(std::string(300, 'a')), std::string(100, 'a'));
    // 99 ASCII bytes then a two-byte character straddling byte 100: the cut goes before it.
    const std::string text = std::string(99, 'a') + "é" + std::string(50, 'b');
    // Byte 100 is the second byte of "é", a continuation byte, so the end steps back to 99, where
    // the character starts, and stops.
    EXPECT_EQ(LoggedQuery(text), std::string(99, 'a'));
}

TEST(EscapeLike, EscapesTheWildcardsAndTheEscape) {
    // Eight characters become eleven: one backslash each for the percent sign, the underscore and
    // the backslash at the end.
    EXPECT_EQ(EscapeLike("50%_off\\"), "50\\%\\_off\\\\");
    EXPECT_EQ(EscapeLike("plain"), "plain");
}

TEST(HasLetterOrDigit, LettersAndDigitsOfAnyScriptButNotPunctuationSymbolsOrEmoji) {
    struct Case {
        std::string text;
        bool has;
    };
    const Case cases[] = {
        {"%%", false},         {"__", false},         {".*", false},           {"😀😀", false},
        {"👩\u200d👩", false}, {"!? — …", false},     {"★☆ ♥", false},         {"«»", false},
        {"× ÷", false},        {"", false},           {"ab", true},            {"%d", true},
        {"24", true},          {"é", true},           {"Ωμέγα", true},         {"Война", true},
        {"進撃", true},         {"ドラマ", true},       {"드라마", true},          {"דרמה", true},
        {"😀 a", true},         {"\xff\xfe", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HasLetterOrDigit(c.text), c.has) << c.text;
}

}  // namespace
}  // namespace showdial::search
