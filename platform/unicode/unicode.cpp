/*
 * Converts between UTF-8 bytes and code points, sorts code points by range tests, and builds
 * trimming and quoting on top, with no state kept between calls. DecodeRune is the base: TrimSpace
 * and AppendQuoted step through a text by the size it returns, which is at least 1, so broken
 * input cannot stall them. TrimSpace then asks IsSpace and returns a view into the caller's bytes,
 * while AppendQuoted asks IsPrintable and either copies the character or escapes it.
 */
#include "platform/unicode/unicode.hpp"

#include <utility>

namespace platform::unicode {
namespace {

// IsFormat reports the format characters (general category Cf): invisible controls of
// direction, joining and shaping that would make a value read differently than it is.
bool IsFormat(int c) {
    // Both ends are inclusive, so a single character is a pair of equal values.
    static constexpr std::pair<int, int> kRanges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    for (const auto& [low, high] : kRanges) {
        if (c >= low && c <= high) return true;
    }
    return false;
}

// Writes the highest digit first: 0xE9 with 4 digits is shifted by 12, 8, 4 and 0 and gives 00e9.
// Bits above the asked digits are dropped, so the caller picks a width that holds the value.
void AppendHex(std::string& out, unsigned value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

// AppendEscape writes the escape of a code point that is not printable.
void AppendEscape(std::string& out, int c) {
    // \a \b \t \n \v \f \r are the controls 0x07 to 0x0D, in that order.
    static constexpr std::string_view kNamed[] = {"\\a", "\\b", "\\t", "\\n", "\\v", "\\f", "\\r"};
    // Tested before the \x branch, which would otherwise take these too. '\n' is 0x0A, so index 3
    // picks \n.
    if (c >= '\a' && c <= '\r') {
        out += kNamed[c - '\a'];
        return;
    }
    if (c < 0x80) {
        out += "\\x";
        AppendHex(out, static_cast<unsigned>(c), 2);
    } else if (c < 0x10000) {
        out += "\\u";
        AppendHex(out, static_cast<unsigned>(c), 4);
    } else {
        out += "\\U";
        AppendHex(out, static_cast<unsigned>(c), 8);
    }
}

}  // namespace

Rune DecodeRune(std::string_view s, size_t i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative and
    // pass for ASCII.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) return {b0, 1};
    size_t need;
    int code;
    int min;
    // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the invalid case, as
    // do continuation bytes and leads above 0xF4.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, code = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, code = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, code = b0 & 0x07, min = 0x10000;
    } else {
        return {-1, 1};
    }
    // i + need is the index of the last byte, so it must lie inside the text.
    if (i + need >= s.size()) return {-1, 1};
    for (size_t k = 1; k <= need; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return {-1, 1};
        // Each continuation byte adds six bits: E2 88 99 goes from 0x2 to 0x88 to 0x2219.
        code = (code << 6) | (b & 0x3F);
    }
    // These need the whole value: E0 80 80 gives 0, below its minimum 0x800, and F4 90 80 80 gives
    // 0x110000. Size 1 lets the caller retry at the next byte.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {-1, 1};
    return {code, need + 1};
}

void AppendRune(std::string& out, std::uint32_t code) {
    // Replaced before the width is chosen, so U+FFFD takes the three-byte branch.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

bool IsSpace(int c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool IsPrintable(int c) {
    // ASCII is settled here, so the blank stays printable although IsSpace below rejects other
    // white space.
    if (c < 0x80) return c >= 0x20 && c < 0x7F;
    if (c < 0xA0) return false;  // C1 controls
    if (IsSpace(c)) return false;
    if (IsFormat(c)) return false;
    // The mask tests the low 16 bits, which catches the last two code points of each plane, such
    // as 0x1FFFF.
    if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return false;  // non-characters
    if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return false;            // private use
    // Planes 4 to 13 hold no character, and plane 14 only tags and variation selectors.
    if ((c >= 0x40000 && c <= 0xE0000) || (c >= 0xE0002 && c <= 0xE001F) || (c >= 0xE0080 && c <= 0xE00FF) ||
        (c >= 0xE01F0 && c <= 0xEFFFF)) {
        return false;
    }
    return true;
}

std::string_view TrimSpace(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        Rune r = DecodeRune(text, begin);
        if (r.code < 0 || !IsSpace(r.code)) break;
        begin += r.size;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back to the first byte of the last character: at most three continuation bytes.
        size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        Rune r = DecodeRune(text, start);
        // The character must end exactly at `end`. In "x\xA0" the step back lands on x, whose size
        // 1 ends at 1 and not 2, so the stray byte stays.
        if (start + r.size != end || r.code < 0 || !IsSpace(r.code)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

void AppendQuoted(std::string& out, std::string_view s) {
    out.push_back('"');
    for (size_t i = 0; i < s.size();) {
        Rune r = DecodeRune(s, i);
        if (r.code < 0) {
            out += "\\x";
            AppendHex(out, static_cast<unsigned char>(s[i]), 2);
        } else if (r.code == '"' || r.code == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(r.code));
        } else if (IsPrintable(r.code)) {
            // Copies the source bytes, so nothing is encoded again.
            out.append(s.substr(i, r.size));
        } else {
            AppendEscape(out, r.code);
        }
        i += r.size;
    }
    out.push_back('"');
}

}  // namespace platform::unicode
