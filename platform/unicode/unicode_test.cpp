/*
 * Table-driven checks of decoding, encoding, quoting, trimming and the two character properties.
 * The tables favour the edges where a rule changes: the bounds of each UTF-8 length, malformed
 * sequences, and characters that look like white space but are not. Encoding is also checked
 * against decoding by reading the written bytes back. Each failure message carries the input, so
 * the failing row can be told from the others.
 */
#include "platform/unicode/unicode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace platform::unicode {
namespace {

TEST(DecodeRune, ValidAndInvalidSequences) {
    struct Case {
        std::string_view text;
        int code;
        size_t size;
    };
    // Malformed rows expect size 1 however many bytes follow. They fail at different points: C0
    // and FF as lead bytes, E2 88 on length, E0 80 80 only once its value is known.
    const Case cases[] = {
        {"a", 'a', 1},
        {"\u00e9", 0xE9, 2},
        {"\u2219", 0x2219, 3},
        {"\U0001F600", 0x1F600, 4},
        {"\xC0\x80", -1, 1},          // overlong NUL
        {"\xE0\x80\x80", -1, 1},      // overlong
        {"\xED\xA0\x80", -1, 1},      // surrogate
        {"\xF4\x90\x80\x80", -1, 1},  // beyond U+10FFFF
        {"\xE2\x88", -1, 1},          // cut short
        {"\x80", -1, 1},              // lone continuation
        {"\xFF", -1, 1},
    };
    for (const Case& c : cases) {
        Rune r = DecodeRune(c.text, 0);
        EXPECT_EQ(r.code, c.code) << testing::PrintToString(c.text);
        EXPECT_EQ(r.size, c.size) << testing::PrintToString(c.text);
    }
}

TEST(AppendRune, EncodesAndReplacesWhatUtf8CannotCarry) {
    struct Case {
        std::uint32_t code;
        std::string_view want;
    };
    // Rows sit on both sides of each length bound, such as 0x7FF and 0x800, and of the surrogate
    // range. The NUL row gives its length, since a view built from a bare literal would end at the
    // NUL and be empty.
    const Case cases[] = {
        {'a', "a"},
        {0, std::string_view("\0", 1)},
        {0x7F, "\x7F"},
        {0x80, "\u0080"},
        {0x7FF, "\u07FF"},
        {0x800, "\u0800"},
        {0xD7FF, "\uD7FF"},
        {0xD800, "\uFFFD"},  // surrogates
        {0xDFFF, "\uFFFD"},
        {0xE000, "\uE000"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\U00010000"},
        {0x10FFFF, "\U0010FFFF"},
        {0x110000, "\uFFFD"},
        {0xFFFFFFFF, "\uFFFD"},
    };
    for (const Case& c : cases) {
        // The leading x shows that the call appends instead of overwriting, and puts the new
        // character at index 1 for the read back.
        std::string out = "x";
        AppendRune(out, c.code);
        EXPECT_EQ(out, "x" + std::string(c.want)) << c.code;
        // A replaced code reads back as 0xFFFD, not as the code passed in.
        if (c.want == "\uFFFD") continue;
        // What it writes reads back as the same character.
        Rune r = DecodeRune(out, 1);
        EXPECT_EQ(r.code, static_cast<int>(c.code)) << c.code;
        EXPECT_EQ(r.size, c.want.size()) << c.code;
    }
}

TEST(AppendQuoted, EscapesWhatIsNotPrintable) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // Raw literals hold the expected backslashes as they appear in the output. The last row covers
    // a format character, 0xE0041, and an empty plane, 0x50000, both needing the eight-digit form.
    const Case cases[] = {
        {"", R"("")"},
        {"plain words", R"("plain words")"},
        {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
        {"\a\b\t\n\v\f\r", R"("\a\b\t\n\v\f\r")"},
        {std::string_view("\0\x06\x0e\x1f\x7f", 5), R"("\x00\x06\x0e\x1f\x7f")"},
        {"a\xffz\xC3", R"("a\xffz\xc3")"},  // invalid bytes, one by one
        {"caf\u00e9 \u2219 \U0001F600", "\"caf\u00e9 \u2219 \U0001F600\""},
        {"\u00a0\u200b\u202e\ufeff", R"("\u00a0\u200b\u202e\ufeff")"},
        {"\u0085", R"("\u0085")"},
        {"\U000E0041\U00050000", R"("\U000e0041\U00050000")"},
    };
    for (const Case& c : cases) {
        std::string out = "x=";
        AppendQuoted(out, c.in);
        EXPECT_EQ(out, "x=" + std::string(c.out)) << testing::PrintToString(c.in);
    }
}

TEST(TrimSpace, TrimsAsciiAndUnicodeSpaceOnly) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // "\xC2" and "\xE3\x80" are the beginnings of U+00A0 and U+3000, so they show that a partial
    // white-space character is not trimmed. The all-blank row is used up by the forward pass
    // alone.
    const Case cases[] = {
        {" \t\v\f\r\n x y \n", "x y"},
        {"\u2000\u200a\u3000\u202f\u205f\u1680x\u2028\u2029", "x"},
        {"\u00a0(7.9K)\u0085", "(7.9K)"},
        {"\u200bx", "\u200bx"},              // zero-width space is no white space
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // nor is a byte-order mark
        {"\xC2", "\xC2"},                    // a cut sequence stays
        {"x\xA0", "x\xA0"},                  // a lone continuation byte is no NBSP
        {"\xE3\x80", "\xE3\x80"},
        {"   ", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Properties, SpaceAndPrintable) {
    for (int c : {0x20, 0x09, 0x0D, 0x85, 0xA0, 0x3000}) EXPECT_TRUE(IsSpace(c)) << c;
    // int{'x'} keeps the list to one type; a char among ints would not deduce.
    for (int c : {int{'x'}, 0x200B, 0xFEFF, 0x1F}) EXPECT_FALSE(IsSpace(c)) << c;
    for (int c : {int{'x'}, int{' '}, 0xE9, 0x2219, 0x1F600}) EXPECT_TRUE(IsPrintable(c)) << c;
    // The values reach separate rules: ASCII delete, a C1 control, white space, two format
    // characters, a non-character, private use and an empty plane.
    for (int c : {0x7F, 0x9F, 0xA0, 0x200E, 0xFEFF, 0xFFFE, 0xE000, 0x50000}) EXPECT_FALSE(IsPrintable(c)) << c;
}

}  // namespace
}  // namespace platform::unicode
