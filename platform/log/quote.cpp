/*
 * Decides whether a piece of text can stand bare in a log line, and writes it in double quotes
 * with escapes when it cannot. Both functions walk the text one code point at a time with
 * DecodeRune, where a negative code marks a byte that is not valid UTF-8.
 */
#include "platform/log/quote.hpp"

#include "platform/unicode/unicode.hpp"

namespace platform::log::detail {
namespace {

using unicode::DecodeRune;
using unicode::IsPrintable;
using unicode::Rune;

// Writes exactly the given number of lowercase digits, highest first, padded with zeros: 0xa0 with
// four digits starts at shift 12 and gives "00a0".
void AppendHex(std::string& out, unsigned value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

}  // namespace

// Empty text needs quotes, since a bare empty value would leave nothing after the '='.
bool NeedsQuoting(std::string_view s) {
    if (s.empty()) return true;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7F) return true;
            ++i;
            continue;
        }
        Rune r = DecodeRune(s, i);
        if (r.code < 0 || !IsPrintable(r.code)) return true;
        i += r.size;
    }
    return false;
}

void AppendQuoted(std::string& out, std::string_view s) {
    out.push_back('"');
    for (size_t i = 0; i < s.size();) {
        Rune r = DecodeRune(s, i);
        if (r.code < 0) {
            out += "\\x";
            AppendHex(out, static_cast<unsigned char>(s[i]), 2);
            // Only the one bad byte is consumed, so decoding resumes at the next byte and valid
            // text after it is kept: the bytes a, 0xff, b become "a\xffb".
            i += 1;
            continue;
        }
        int c = r.code;
        // Quote and backslash are tested before printability, because both are printable and would
        // otherwise be copied unescaped, leaving the end of the quoted text ambiguous.
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (IsPrintable(c)) {
            out.append(s.substr(i, r.size));
        } else {
            switch (c) {
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default:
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
        }
        i += r.size;
    }
    out.push_back('"');
}

}  // namespace platform::log::detail
