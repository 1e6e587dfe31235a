// The escaping functions of HTML mode for style sheets (see escape_funcs.hpp).
#include <cctype>
#include <string>

#include "platform/tmpl/detail/escape_funcs.hpp"

namespace platform::tmpl::esc {
namespace {

// Makes text fit for style sheets in two ways. FilterCssValue takes a bare value and returns it
// unchanged or, if it holds anything that could end or extend the value, returns kFilterFailsafe
// instead. EscapeCss refuses nothing and writes special characters as CSS hex escapes. The two are
// independent and keep no state between calls.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// One pass does two jobs: it returns at the first forbidden character and gathers the letters and
// digits in `id` for the keyword test at the end. Blanks, '#', '%', ',' and non-ASCII bytes pass,
// and empty input comes back empty.
std::string FilterCssValue(std::string_view s) {
    std::string id;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        switch (c) {
            case '\0':
            case '"':
            case '\'':
            case '(':
            case ')':
            case '/':
            case ';':
            case '@':
            case '[':
            case '\\':
            case ']':
            case '`':
            case '{':
            case '}':
            case '<':
            case '>':
                return std::string(kFilterFailsafe);
            case '-':
                // "--" starts "-->" or a custom property; neither belongs in a value.
                if (i != 0 && s[i - 1] == '-') return std::string(kFilterFailsafe);
                break;
            default:
                // Punctuation and blanks are dropped and case is folded, so a keyword is found
                // however it is broken up: "-moz-binding" is gathered as "mozbinding".
                if (IsAlnum(c) && static_cast<unsigned char>(c) < 0x80) {
                    id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
                }
                break;
        }
    }
    if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos) {
        return std::string(kFilterFailsafe);
    }
    // The original text is returned, not `id`, which serves only for the test.
    return std::string(s);
}

// Replaces a special character with a backslash and its code in hex, without padding to six
// digits. That is why the character after it matters.
std::string EscapeCss(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Stays null for a character that is copied as it is.
        const char* hex = nullptr;
        switch (c) {
            case '\0':
                hex = "0";
                break;
            case '\t':
                hex = "9";
                break;
            case '\n':
                hex = "a";
                break;
            case '\f':
                hex = "c";
                break;
            case '\r':
                hex = "d";
                break;
            case '"':
                hex = "22";
                break;
            case '&':
                hex = "26";
                break;
            case '\'':
                hex = "27";
                break;
            case '(':
                hex = "28";
                break;
            case ')':
                hex = "29";
                break;
            case '+':
                hex = "2b";
                break;
            case '/':
                hex = "2f";
                break;
            case ':':
                hex = "3a";
                break;
            case ';':
                hex = "3b";
                break;
            case '<':
                hex = "3c";
                break;
            case '>':
                hex = "3e";
                break;
            case '\\':
                hex = "5c";
                break;
            case '{':
                hex = "7b";
                break;
            case '}':
                hex = "7d";
                break;
            default:
                break;
        }
        if (hex == nullptr) {
            out.push_back(c);
            continue;
        }
        // In "a\"b</style>" the quote is followed by 'b', a hex digit, and gives "\22 " with a
        // blank; '/' is followed by 's' and gives "\2f" without one. Before a real blank the added
        // one is used up by the escape and the real one survives.
        out.push_back('\\');
        out.append(hex);
        // A hex escape runs on into following hex digits or a blank; a blank ends it.
        if (i + 1 < s.size() && (IsHex(s[i + 1]) || IsHtmlSpace(s[i + 1]))) out.push_back(' ');
    }
    return out;
}

}  // namespace platform::tmpl::esc
