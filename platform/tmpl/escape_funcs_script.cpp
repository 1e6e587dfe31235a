// The escaping functions of HTML mode for scripts (see escape_funcs.hpp).
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>

#include "platform/tmpl/detail/escape_funcs.hpp"
#include "platform/tmpl/detail/escape_slots.hpp"
#include "platform/tmpl/json_string.hpp"

namespace platform::tmpl::esc {
namespace {

using namespace std::string_view_literals;

constexpr char kHexLower[] = "0123456789abcdef";
constexpr std::string_view kLineSep = "\xE2\x80\xA8";  // U+2028
constexpr std::string_view kParaSep = "\xE2\x80\xA9";  // U+2029
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

void AppendUnicodeEscape(std::string& out, unsigned cp) {
    out.append("\\u"sv);
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexLower[(cp >> shift) & 0xF]);
}

// Utf8Length is the length of the valid UTF-8 sequence at s[i]; when the bytes there are not one,
// `bad` is how many bytes one replacement character stands for (the longest start of a sequence).
std::size_t Utf8Length(std::string_view s, std::size_t i, std::size_t& bad) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    bad = 1;
    if (n == 0 || c > 0xF4) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) return 0;
        auto b = static_cast<unsigned char>(s[i + k]);
        unsigned char lo = 0x80, hi = 0xBF;
        if (k == 1) {
            // No overlong forms, no surrogates, nothing above U+10FFFF.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        if (b < lo || b > hi) return 0;
        bad = k + 1;
    }
    return n;
}

// The replacement of each ASCII byte inside a JSON string literal that may stand in a script
// element; empty where the byte stands for itself.
const std::array<std::string, 128>& JsQuotedAscii() {
    static const std::array<std::string, 128> table = [] {
        std::array<std::string, 128> t;
        for (unsigned c = 0; c < 0x20; ++c) AppendUnicodeEscape(t[c], c);
        t['"'] = "\\\"";
        t['\\'] = "\\\\";
        t['\b'] = "\\b";
        t['\f'] = "\\f";
        t['\n'] = "\\n";
        t['\r'] = "\\r";
        t['\t'] = "\\t";
        t['<'] = "\\u003c";
        t['>'] = "\\u003e";
        t['&'] = "\\u0026";
        return t;
    }();
    return table;
}

// AppendJsQuoted writes `s` as a JSON string literal that is also safe inside a script element:
// <, >, &, U+2028 and U+2029 as \u escapes, invalid UTF-8 replaced by U+FFFD. The result is sized
// first from the ASCII bytes (the common case) and then written run by run.
void AppendJsQuoted(std::string& out, std::string_view s) {
    static constexpr std::string_view kEscLineSep = "\\u2028", kEscParaSep = "\\u2029";
    const auto& ascii = JsQuotedAscii();
    static const std::array<std::uint8_t, 256> extra = [&] {
        std::array<std::uint8_t, 256> t{};
        for (std::size_t c = 0; c < 128; ++c) {
            if (!ascii[c].empty()) t[c] = static_cast<std::uint8_t>(ascii[c].size() - 1);
        }
        return t;
    }();
    std::size_t size = s.size() + 2;
    bool non_ascii = false;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        size += extra[c];
        non_ascii |= c >= 0x80;
    }
    std::size_t start = out.size();
    if (!non_ascii) {
        // The common case, written without a branch per byte.
        static const std::array<Slot, 128> slots = SlotsOf(ascii);
        out.resize(start + size + sizeof(Slot::bytes));
        char* p = out.data() + start;
        *p++ = '"';
        p = WriteSlots(p, s, slots);
        *p++ = '"';
        out.resize(start + size);
        return;
    }
    // Non-ASCII text can shrink (invalid bytes) or grow (U+2028): reserve for the worst and trim.
    out.resize(start + (non_ascii ? size + s.size() * 2 : size));
    char* p = out.data() + start;
    *p++ = '"';
    std::size_t run = 0;
    auto emit = [&](std::size_t i, std::string_view rep) {
        p = std::copy(s.data() + run, s.data() + i, p);
        p = std::copy(rep.begin(), rep.end(), p);
    };
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (extra[c] != 0 || c < 0x20) {
                emit(i, ascii[c]);
                run = i + 1;
            }
            ++i;
            continue;
        }
        std::size_t bad = 1;
        std::size_t n = Utf8Length(s, i, bad);
        if (n == 0) {
            emit(i, kReplacement);
            run = i += bad;
        } else if (n == 3 && (s.substr(i, 3) == kLineSep || s.substr(i, 3) == kParaSep)) {
            emit(i, s.substr(i, 3) == kLineSep ? kEscLineSep : kEscParaSep);
            run = i += 3;
        } else {
            i += n;
        }
    }
    p = std::copy(s.data() + run, s.data() + s.size(), p);
    *p++ = '"';
    out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace

std::string JsValue(const nlohmann::json& j) {
    if (j.is_string()) {
        const auto& s = j.get_ref<const std::string&>();
        std::string out;
        out.reserve(s.size() + s.size() / 8 + 2);
        AppendJsQuoted(out, s);
        return out;
    }
    std::string dumped = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(dumped.size() + 8);
    auto ident = [](char c) { return IsAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80; };
    // A number, true or null next to a word would join it: "x in{{.}}" must not read "in42".
    bool pad = !dumped.empty() && (ident(dumped.front()) || ident(dumped.back()));
    if (pad) out.push_back(' ');
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        char c = dumped[i];
        switch (c) {
            case '<':
                out.append("\\u003c"sv);
                break;
            case '>':
                out.append("\\u003e"sv);
                break;
            case '&':
                out.append("\\u0026"sv);
                break;
            case '\xE2':
                if (dumped.compare(i, 3, kLineSep) == 0) {
                    out.append("\\u2028"sv);
                    i += 2;
                } else if (dumped.compare(i, 3, kParaSep) == 0) {
                    out.append("\\u2029"sv);
                    i += 2;
                } else {
                    out.push_back(c);
                }
                break;
            default:
                out.push_back(c);
                break;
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
            case '\t':
                out.append("\\t"sv);
                break;
            case '\n':
                out.append("\\n"sv);
                break;
            case '\r':
                out.append("\\r"sv);
                break;
            case '\f':
                out.append("\\f"sv);
                break;
            case '\\':
                out.append("\\\\"sv);
                break;
            case '/':
                out.append("\\/"sv);
                break;
            // Quotes and markup characters as \u escapes: the string may itself stand inside an
            // HTML attribute or a script element.
            case '"':
            case '\'':
            case '`':
            case '<':
            case '>':
            case '&':
            case '+':
                AppendUnicodeEscape(out, u);
                break;
            case '$':
            case '{':
            case '}':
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
                out.append("\\u002b"sv);  // keep the string escaper's choice for '+'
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

}  // namespace platform::tmpl::esc

namespace platform::tmpl {

void AppendJSONString(std::string& out, std::string_view text) {
    esc::AppendJsQuoted(out, text);
}

}  // namespace platform::tmpl
