// The escaping functions of HTML mode (see escape_funcs.hpp).
#include "platform/tmpl/escape_funcs.hpp"

#include <cctype>
#include <cstdio>
#include <string>

namespace platform::tmpl::esc {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";
constexpr std::string_view kLineSep = "\xE2\x80\xA8";  // U+2028
constexpr std::string_view kParaSep = "\xE2\x80\xA9";  // U+2029
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

void AppendUnicodeEscape(std::string& out, unsigned cp) {
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexLower[(cp >> shift) & 0xF]);
}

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
            case '!': case '#': case '$': case '&': case '*': case '+': case ',': case '/': case ':': case ';':
            case '=': case '?': case '@': case '[': case ']':
                keep = normalize;
                break;
            case '-': case '.': case '_': case '~':
                keep = true;
                break;
            case '%':
                keep = normalize && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2]);
                break;
            default:
                keep = IsAlnum(c) && static_cast<unsigned char>(c) < 0x80;
                break;
        }
        if (keep) {
            out.push_back(c);
        } else {
            auto b = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        }
    }
    return out;
}

}  // namespace

std::string EscapeHtml(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char c : s) {
        switch (c) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"': out.append("&#34;"); break;
            case '\'': out.append("&#39;"); break;
            case '\0': out.append(kReplacement); break;
            default: out.push_back(c); break;
        }
    }
    return out;
}

std::string EscapeHtmlNospace(std::string_view s) {
    if (s.empty()) return std::string(kFilterFailsafe);
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (char c : s) {
        switch (c) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"': out.append("&#34;"); break;
            case '\'': out.append("&#39;"); break;
            case '\0': out.append("&#xfffd;"); break;
            case '\t': out.append("&#9;"); break;
            case '\n': out.append("&#10;"); break;
            case '\v': out.append("&#11;"); break;
            case '\f': out.append("&#12;"); break;
            case '\r': out.append("&#13;"); break;
            case ' ': out.append("&#32;"); break;
            case '=': out.append("&#61;"); break;
            case '`': out.append("&#96;"); break;
            default: out.push_back(c); break;
        }
    }
    return out;
}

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
    if (!IsSafeUrl(s)) return "#" + std::string(kFilterFailsafe);
    return std::string(s);
}

std::string NormalizeUrl(std::string_view s) { return ProcessUrl(s, true); }
std::string EscapeUrl(std::string_view s) { return ProcessUrl(s, false); }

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
            out.append("#").append(kFilterFailsafe);
        }
        if (last) break;
        out.push_back(',');
        left = right + 1;
    }
    return out;
}

std::string JsValue(const nlohmann::json& j) {
    std::string dumped = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(dumped.size() + 8);
    auto ident = [](char c) {
        return IsAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
    };
    bool pad = !dumped.empty() && (ident(dumped.front()) || ident(dumped.back()));
    if (pad) out.push_back(' ');
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        char c = dumped[i];
        switch (c) {
            case '<': out.append("\\u003c"); break;
            case '>': out.append("\\u003e"); break;
            case '&': out.append("\\u0026"); break;
            case '\xE2':
                if (dumped.compare(i, 3, kLineSep) == 0) {
                    out.append("\\u2028");
                    i += 2;
                } else if (dumped.compare(i, 3, kParaSep) == 0) {
                    out.append("\\u2029");
                    i += 2;
                } else {
                    out.push_back(c);
                }
                break;
            default: out.push_back(c); break;
        }
    }
    if (pad) out.push_back(' ');
    return out;
}

std::string EscapeJsString(std::string_view s, bool template_literal) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\f': out.append("\\f"); break;
            case '\\': out.append("\\\\"); break;
            case '/': out.append("\\/"); break;
            // Quotes and markup characters as \u escapes: the string may itself stand inside an
            // HTML attribute or a script element.
            case '"': case '\'': case '`': case '<': case '>': case '&': case '+':
                AppendUnicodeEscape(out, u);
                break;
            case '$': case '{': case '}':
                if (template_literal) {
                    AppendUnicodeEscape(out, u);
                } else {
                    out.push_back(c);
                }
                break;
            case '\xE2':
                if (s.substr(i, 3) == kLineSep || s.substr(i, 3) == kParaSep) {
                    AppendUnicodeEscape(out, s.substr(i, 3) == kLineSep ? 0x2028 : 0x2029);
                    i += 2;
                } else {
                    out.push_back(c);
                }
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    AppendUnicodeEscape(out, u);
                } else {
                    out.push_back(c);
                }
                break;
        }
    }
    return out;
}

std::string EscapeJsRegexp(std::string_view s) {
    if (s.empty()) return "(?:)";  // "//" would start a line comment
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (std::string_view("$()*+-.?[]^{|}").find(s[i]) != std::string_view::npos) {
            out.append(EscapeJsString(s.substr(from, i - from)));
            if (s[i] == '+') {
                out.append("\\u002b");  // keep the string escaper's choice for '+'
            } else {
                out.push_back('\\');
                out.push_back(s[i]);
            }
            from = i + 1;
        }
    }
    out.append(EscapeJsString(s.substr(from)));
    return out;
}

std::string FilterCssValue(std::string_view s) {
    std::string id;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        switch (c) {
            case '\0': case '"': case '\'': case '(': case ')': case '/': case ';': case '@': case '[':
            case '\\': case ']': case '`': case '{': case '}': case '<': case '>':
                return std::string(kFilterFailsafe);
            case '-':
                // "--" starts "-->" or a custom property; neither belongs in a value.
                if (i != 0 && s[i - 1] == '-') return std::string(kFilterFailsafe);
                break;
            default:
                if (IsAlnum(c) && static_cast<unsigned char>(c) < 0x80) {
                    id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
                }
                break;
        }
    }
    if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos) {
        return std::string(kFilterFailsafe);
    }
    return std::string(s);
}

std::string EscapeCss(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        const char* hex = nullptr;
        switch (c) {
            case '\0': hex = "0"; break;
            case '\t': hex = "9"; break;
            case '\n': hex = "a"; break;
            case '\f': hex = "c"; break;
            case '\r': hex = "d"; break;
            case '"': hex = "22"; break;
            case '&': hex = "26"; break;
            case '\'': hex = "27"; break;
            case '(': hex = "28"; break;
            case ')': hex = "29"; break;
            case '+': hex = "2b"; break;
            case '/': hex = "2f"; break;
            case ':': hex = "3a"; break;
            case ';': hex = "3b"; break;
            case '<': hex = "3c"; break;
            case '>': hex = "3e"; break;
            case '\\': hex = "5c"; break;
            case '{': hex = "7b"; break;
            case '}': hex = "7d"; break;
            default: break;
        }
        if (hex == nullptr) {
            out.push_back(c);
            continue;
        }
        out.push_back('\\');
        out.append(hex);
        // A hex escape runs on into following hex digits or a blank; a blank ends it.
        if (i + 1 < s.size() && (IsHex(s[i + 1]) || IsHtmlSpace(s[i + 1]))) out.push_back(' ');
    }
    return out;
}

}  // namespace platform::tmpl::esc
