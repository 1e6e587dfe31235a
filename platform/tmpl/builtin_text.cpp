// The text escapers of js and urlquery, and print's joining rule.
#include <cstdio>

#include "platform/tmpl/detail/builtins.hpp"
#include "platform/tmpl/detail/literal.hpp"

namespace platform::tmpl {

void AppendJsEscaped(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            switch (c) {
                case '\\':
                    out += "\\\\";
                    break;
                case '\'':
                    out += "\\'";
                    break;
                case '"':
                    out += "\\\"";
                    break;
                case '<':
                    out += "\\u003C";
                    break;
                case '>':
                    out += "\\u003E";
                    break;
                case '&':
                    out += "\\u0026";
                    break;
                case '=':
                    out += "\\u003D";
                    break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out += kHex[c >> 4];
                        out += kHex[c & 15];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            continue;
        }
        // DecodeUtf8 moves i past what it read, so start to i spans the original bytes and a
        // printable character is copied unchanged.
        size_t start = i;
        std::int32_t cp = DecodeUtf8(s, i);
        if (cp >= 0 && IsPrintable(cp)) {
            out.append(s.substr(start, i - start));
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u%04X", cp < 0 ? 0xFFFD : static_cast<unsigned>(cp));
            out += buf;
        }
    }
}

void AppendQueryEscaped(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : s) {
        // The unsigned cast keeps c >> 4 within 0 to 15; a negative char would index before kHex.
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '~';
        if (keep) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            // Escaping goes byte by byte, so é, stored as C3 A9, becomes %C3%A9.
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

void AppendSprint(std::string& out, std::span<const Value> args) {
    bool prev_string = false;
    for (size_t i = 0; i < args.size(); ++i) {
        bool is_string = args[i].IsHtml() || args[i].Json().is_string();
        // A space goes only between two neighbours that are both not strings: "a" 1 2 "b" joins as
        // a1 2b.
        if (i > 0 && !is_string && !prev_string) out += ' ';
        AppendPrint(out, args[i]);
        prev_string = is_string;
    }
}

}  // namespace platform::tmpl
