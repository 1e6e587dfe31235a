// Literal decoding. Errors are "invalid syntax" like the language's Go origin reports them; the
// parser adds the template name and line.
#include "platform/tmpl/detail/literal.hpp"

#include <charconv>
#include <cstdlib>

#include "platform/unicode/unicode.hpp"

namespace platform::tmpl {
namespace {

// Turns the source text of string, character and number literals into values. UnquoteString and
// UnquoteChar strip the quotes and hand each backslash to ReadEscape, which moves the caller's
// index past the escape and says whether it produced a raw byte or a code point. ParseNumber works
// on its own and yields a JSON number held as a signed integer, an unsigned integer or a double.
// Bad input comes back as a failed Result, and HexVal signals a non-hex character with -1.
int HexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ReadEscape decodes the escape after a backslash at s[i] (i points past the backslash). It sets
// `byte` for \x and octal escapes (raw bytes) or `cp` for the others.
bool ReadEscape(std::string_view s, size_t& i, char quote, std::int64_t& cp, bool& is_byte) {
    // A backslash at the very end of the body has nothing to escape.
    if (i >= s.size()) return false;
    char c = s[i++];
    is_byte = false;
    switch (c) {
        case 'a':
            cp = '\a';
            return true;
        case 'b':
            cp = '\b';
            return true;
        case 'f':
            cp = '\f';
            return true;
        case 'n':
            cp = '\n';
            return true;
        case 'r':
            cp = '\r';
            return true;
        case 't':
            cp = '\t';
            return true;
        case 'v':
            cp = '\v';
            return true;
        case '\\':
            cp = '\\';
            return true;
        case '\'':
        case '"':
            // Only the enclosing quote may be escaped, so \' fails inside a double-quoted string
            // and \" fails inside a character literal.
            if (c != quote) return false;
            cp = c;
            return true;
        case 'x':
        case 'u':
        case 'U': {
            int n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
            // All n digits must be present before any is read; i moves only once they have all
            // proved to be hex. For \x41, v goes 4, then 4 * 16 + 1 = 65.
            if (i + n > s.size()) return false;
            std::int64_t v = 0;
            for (int k = 0; k < n; ++k) {
                int h = HexVal(s[i + k]);
                if (h < 0) return false;
                v = v * 16 + h;
            }
            i += n;
            // Two hex digits cannot exceed 255, so \x needs no range check. The code point forms
            // must stay within Unicode and outside the surrogate range.
            if (c == 'x') {
                is_byte = true;
            } else if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) {
                return false;
            }
            cp = v;
            return true;
        }
        default:
            // Octal escapes take exactly three digits, the first already in c: \101 gives 1, 8,
            // 65.
            if (c >= '0' && c <= '7') {
                if (i + 2 > s.size()) return false;
                std::int64_t v = c - '0';
                for (int k = 0; k < 2; ++k) {
                    char d = s[i + k];
                    if (d < '0' || d > '7') return false;
                    v = v * 8 + (d - '0');
                }
                // Three octal digits reach 511 (\777), but a byte ends at 255 (\377).
                if (v > 255) return false;
                i += 2;
                cp = v;
                is_byte = true;
                return true;
            }
            return false;
    }
}

}  // namespace

std::int32_t DecodeUtf8(std::string_view s, size_t& i) {
    unicode::Rune r = unicode::DecodeRune(s, i);
    i += r.size;
    return r.code;
}

bool IsPrintable(std::int32_t cp) { return cp >= 0 && unicode::IsPrintable(cp); }

platform::Result<std::string> UnquoteString(std::string_view q) {
    // A single quote mark would count as both front and back, and size() - 2 would wrap around.
    if (q.size() < 2) return platform::Fail("invalid syntax");
    // Raw strings keep backslashes and newlines as written; only carriage returns are dropped.
    if (q.front() == '`') {
        if (q.back() != '`') return platform::Fail("invalid syntax");
        std::string out;
        for (char c : q.substr(1, q.size() - 2)) {
            if (c != '\r') out += c;
        }
        return out;
    }
    if (q.front() != '"' || q.back() != '"') return platform::Fail("invalid syntax");
    std::string_view body = q.substr(1, q.size() - 2);
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size();) {
        char c = body[i];
        // An escaped quote never gets here, because ReadEscape consumes it together with its
        // backslash.
        if (c == '"' || c == '\n') return platform::Fail("invalid syntax");
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        std::int64_t cp = 0;
        bool is_byte = false;
        if (!ReadEscape(body, i, '"', cp, is_byte)) return platform::Fail("invalid syntax");
        if (is_byte) {
            out += static_cast<char>(cp);
        } else {
            unicode::AppendRune(out, static_cast<std::uint32_t>(cp));
        }
    }
    return out;
}

platform::Result<std::int64_t> UnquoteChar(std::string_view q) {
    // Three bytes are the minimum, so body[0] exists below.
    if (q.size() < 3 || q.front() != '\'' || q.back() != '\'') return platform::Fail("invalid syntax");
    std::string_view body = q.substr(1, q.size() - 2);
    size_t i = 0;
    std::int64_t cp = 0;
    if (body[0] == '\\') {
        i = 1;
        bool is_byte = false;
        if (!ReadEscape(body, i, '\'', cp, is_byte)) return platform::Fail("invalid syntax");
    } else {
        if (body[0] == '\'') return platform::Fail("invalid syntax");
        cp = DecodeUtf8(body, i);
        if (cp < 0) return platform::Fail("invalid syntax");
    }
    // The literal must hold exactly one character: 'ab' stops with i at 1 of 2 and fails.
    if (i != body.size()) return platform::Fail("invalid syntax");
    return cp;
}

platform::Result<nlohmann::json> ParseNumber(std::string_view raw) {
    auto illegal = [&] { return platform::Fail("illegal number syntax: \"" + std::string(raw) + "\""); };
    if (raw.ends_with('i')) return platform::Fail("complex numbers are not supported: \"" + std::string(raw) + "\"");
    std::string text;
    for (char c : raw) {
        // Separators go before parsing, so 1_000 reads as 1000. Error messages quote raw, which
        // still has them.
        if (c != '_') text += c;
    }
    std::string_view t = text;
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        // The sign leaves t but stays in text, so strtod applies it itself while the integer path
        // relies on this flag.
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return illegal();
    int base = 10;
    std::string_view digits = t;
    // A lone "0" stays decimal; a longer number with a leading zero is octal, so 017 is 15.
    if (t.size() > 1 && t[0] == '0') {
        char p = t[1];
        if (p == 'x' || p == 'X') {
            base = 16;
            digits = t.substr(2);
        } else if (p == 'o' || p == 'O') {
            base = 8;
            digits = t.substr(2);
        } else if (p == 'b' || p == 'B') {
            base = 2;
            digits = t.substr(2);
        } else {
            base = 8;
            digits = t.substr(1);
        }
    }
    // In hex, e is a digit, so only p marks a float: 0x1e is the integer 30 and 0x1p4 is 16.0.
    bool is_float =
        base == 16 ? t.find_first_of("pP") != std::string_view::npos : t.find_first_of(".eE") != std::string_view::npos;
    if (is_float) {
        // A plain leading zero is still fine in a float: 010.5 reads as decimal 10.5.
        if (base == 2 || (base == 8 && t[1] == 'o')) return illegal();
        // strtod reads decimal and hex floats; the text is NUL-terminated in `text`.
        const char* begin = text.c_str();
        char* end = nullptr;
        double d = std::strtod(begin, &end);
        // strtod must use up the whole text. It also accepts the words inf and nan, which the
        // search for an n refuses.
        if (end != begin + text.size() || text.find_first_of("nN") != std::string::npos) return illegal();
        return nlohmann::json(d);
    }
    if (digits.empty()) return illegal();
    std::uint64_t u = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
    if (r.ec == std::errc::result_out_of_range) return platform::Fail("integer overflow: \"" + std::string(raw) + "\"");
    // from_chars stops at the first character outside the base, so 08 and 12a both end here.
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return illegal();
    if (negative) {
        // A negative magnitude may be one larger than INT64_MAX, since the smallest int64 is
        // -2^63.
        if (u > static_cast<std::uint64_t>(INT64_MAX) + 1)
            return platform::Fail("integer overflow: \"" + std::string(raw) + "\"");
        // Subtracting in unsigned arithmetic wraps instead of overflowing: 5 becomes 2^64 - 5,
        // which converts to -5.
        return nlohmann::json(static_cast<std::int64_t>(0 - u));
    }
    // Values from 2^63 up to 2^64 - 1 stay unsigned to remain exact.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return nlohmann::json(u);
    return nlohmann::json(static_cast<std::int64_t>(u));
}

}  // namespace platform::tmpl
