// The escaping functions of HTML mode for markup and URLs (see escape_funcs.hpp); those for
// scripts and styles are in escape_funcs_script.cpp.
#include "platform/tmpl/detail/escape_funcs.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "platform/tmpl/detail/escape_slots.hpp"

namespace platform::tmpl::esc {
namespace {

using namespace std::string_view_literals;

// Escapes or filters text bound for HTML markup and URLs. Filters judge a value and put a text
// built from kFilterFailsafe in place of what they refuse; escapers keep the value and rewrite
// single bytes. FilterUrl passes an accepted URL on unchanged, quotes and blanks included, so its
// result still has to be escaped for the place it goes to. FilterSrcset does both steps for each
// comma-separated piece, through IsSafeUrl and ProcessUrl.
constexpr char kHex[] = "0123456789ABCDEF";
// U+FFFD in UTF-8, three bytes long.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The cast is needed where char is signed: the <cctype> calls are undefined for negative values
// other than EOF, and UTF-8 bytes from 0x80 up would be negative.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
// '\v' is not in the set, so FilterSrcset takes it as part of a URL and refuses it in a
// descriptor.
bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Percent-encodes `s`; with `normalize` the reserved characters and valid %XX stay as they are.
std::string ProcessUrl(std::string_view s, bool normalize) {
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool keep = false;
        switch (c) {
            // Single quotes and parentheses are sub-delimiters, but they are encoded so that the
            // result can stand in single-quoted attributes and in an unquoted CSS url(...).
            case '!':
            case '#':
            case '$':
            case '&':
            case '*':
            case '+':
            case ',':
            case '/':
            case ':':
            case ';':
            case '=':
            case '?':
            case '@':
            case '[':
            case ']':
                // EscapeUrl encodes these so that a value cannot change the URL around it: "b&c"
                // becomes "b%26c". NormalizeUrl gets a whole URL and keeps them as its structure.
                keep = normalize;
                break;
            case '-':
            case '.':
            case '_':
            case '~':
                keep = true;
                break;
            case '%':
                // The bound admits an escape at the very end: for "%20" i is 0 and 2 < 3. "%zz"
                // fails the digit test and becomes "%25zz". Since valid escapes stay, normalizing
                // twice gives the same text as once.
                keep = normalize && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2]);
                break;
            default:
                // isalnum follows the locale and may accept bytes from 0x80 up; the range test
                // keeps those encoded.
                keep = IsAlnum(c) && static_cast<unsigned char>(c) < 0x80;
                break;
        }
        if (keep) {
            out.push_back(c);
        } else {
            // Unsigned, so that the shift gives an index from 0 to 15. The bytes C3 A9 become
            // "%C3%A9".
            auto b = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        }
    }
    return out;
}

}  // namespace

// Works from a table indexed by byte, in which an empty entry means that the byte stays; UTF-8
// text therefore passes unchanged. The exact size is computed first, so the output is allocated
// once.
std::string EscapeHtml(std::string_view s) {
    static constexpr auto kRep = [] {
        std::array<std::string_view, 256> t{};
        t[static_cast<unsigned char>('&')] = "&amp;";
        t[static_cast<unsigned char>('<')] = "&lt;";
        t[static_cast<unsigned char>('>')] = "&gt;";
        t[static_cast<unsigned char>('"')] = "&#34;";
        t[static_cast<unsigned char>('\'')] = "&#39;";
        t[0] = kReplacement;
        return t;
    }();
    static constexpr auto kSlots = SlotsOf(kRep);
    std::size_t size = s.size();
    // Each byte adds its replacement's length less the one already counted: "a&b" gives 3 + 4 = 7,
    // the length of "a&amp;b".
    for (char c : s) size += kSlots[static_cast<unsigned char>(c)].size - 1;
    // The shortest replacement has three bytes, so an equal size means that nothing needs
    // replacing.
    if (size == s.size()) return std::string(s);
    // WriteSlots gets room for one more Slot::bytes than the text needs; the resize below cuts
    // that tail off.
    std::string out(size + sizeof(Slot::bytes), '\0');
    WriteSlots(out.data(), s, kSlots);
    out.resize(size);
    return out;
}

// For unquoted attribute values, where a blank or '>' would end the value; hence blanks, '=' and
// '`' become character references too.
std::string EscapeHtmlNospace(std::string_view s) {
    // An empty unquoted value would let the parser take the next attribute as the value, so
    // something must be written.
    if (s.empty()) return std::string(kFilterFailsafe);
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (char c : s) {
        switch (c) {
            case '&':
                out.append("&amp;"sv);
                break;
            case '<':
                out.append("&lt;"sv);
                break;
            case '>':
                out.append("&gt;"sv);
                break;
            case '"':
                out.append("&#34;"sv);
                break;
            case '\'':
                out.append("&#39;"sv);
                break;
            case '\0':
                out.append("&#xfffd;"sv);
                break;
            case '\t':
                out.append("&#9;"sv);
                break;
            case '\n':
                out.append("&#10;"sv);
                break;
            case '\v':
                out.append("&#11;"sv);
                break;
            case '\f':
                out.append("&#12;"sv);
                break;
            case '\r':
                out.append("&#13;"sv);
                break;
            case ' ':
                out.append("&#32;"sv);
                break;
            case '=':
                out.append("&#61;"sv);
                break;
            case '`':
                out.append("&#96;"sv);
                break;
            default:
                out.push_back(c);
                break;
        }
    }
    return out;
}

// Accepts a URL with no scheme or with one of three, compared whole and without regard to case. A
// leading blank stays in the compared text, so " http:" is refused.
bool IsSafeUrl(std::string_view s) {
    std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) return true;
    std::string_view scheme = s.substr(0, colon);
    // A ':' after a '/' belongs to a path, a query or a fragment, not to a scheme.
    if (scheme.find('/') != std::string_view::npos) return true;
    std::string lower(scheme);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "http" || lower == "https" || lower == "mailto";
}

std::string FilterUrl(std::string_view s) {
    if (IsSafeUrl(s)) return std::string(s);
    // The leading '#' makes the result a mere fragment reference.
    std::string out = "#";
    out.append(kFilterFailsafe);
    return out;
}

std::string NormalizeUrl(std::string_view s) { return ProcessUrl(s, true); }
std::string EscapeUrl(std::string_view s) { return ProcessUrl(s, false); }

// Handles each piece between commas as blanks, a URL and a descriptor. Accepted pieces keep their
// blanks and descriptor, with the URL normalized. Empty input is one empty piece and gives an
// empty result.
std::string FilterSrcset(std::string_view s) {
    std::string out;
    std::size_t left = 0;
    while (true) {
        std::size_t right = s.find(',', left);
        bool last = right == std::string_view::npos;
        if (last) right = s.size();
        std::size_t start = left;
        while (start < right && IsHtmlSpace(s[start])) ++start;
        std::size_t end = start;
        while (end < right && !IsHtmlSpace(s[end])) ++end;
        std::string_view url = s.substr(start, end - start);
        bool descriptor_ok = true;
        for (std::size_t i = end; i < right; ++i) {
            char c = s[i];
            if (!(IsHtmlSpace(c) || (IsAlnum(c) && static_cast<unsigned char>(c) < 0x80) || c == '.')) {
                descriptor_ok = false;
            }
        }
        if (IsSafeUrl(url) && descriptor_ok) {
            out.append(s.substr(left, start - left));
            out.append(ProcessUrl(url, true));
            out.append(s.substr(end, right - end));
        } else {
            // Replaces the whole piece, blanks and descriptor included: "/a.png, javascript:x 2x"
            // becomes "/a.png,#ZgotmplZ".
            out.append("#"sv).append(kFilterFailsafe);
        }
        if (last) break;
        out.push_back(',');
        left = right + 1;
    }
    return out;
}

}  // namespace platform::tmpl::esc
