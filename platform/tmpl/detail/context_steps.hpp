// The steps that move a context over template text, one per state (or family of states), and
// the small helpers they share. Internal to the escaper: context_transition.cpp dispatches to
// them, context_markup.cpp holds the HTML ones, context_script.cpp those of scripts and styles.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "platform/tmpl/detail/context.hpp"

namespace platform::tmpl::esc::steps {

inline constexpr std::string_view kSpace = " \t\n\f\r";
inline constexpr std::size_t npos = std::string_view::npos;

inline bool AsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool AsciiAlnum(char c) { return AsciiAlpha(c) || (c >= '0' && c <= '9'); }

inline std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

inline std::size_t EatSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && kSpace.find(s[i]) != npos) ++i;
    return i;
}

inline std::string Quote(std::string_view s, std::size_t limit = 32) {
    std::string out = "\"";
    for (char ch : s.substr(0, limit)) {
        if (ch == '"' || ch == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (ch == '\n') {
            out.append("\\n");
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

inline Step Make(Context c, std::size_t n) { return Step{std::move(c), n}; }
inline Step FailStep(std::string message, std::size_t n) { return Step{Context::Fail(std::move(message)), n}; }

// HTML markup (context_markup.cpp).
Step TText(const Context& c, std::string_view s);
Step TTag(const Context& c, std::string_view s);
Step TAttrName(const Context& c, std::string_view s);
Step TAfterName(const Context& c, std::string_view s);
Step TBeforeValue(const Context& c, std::string_view s);
Step TUrl(const Context& c, std::string_view s);

// Scripts and styles (context_script.cpp).
Step TJs(const Context& c, std::string_view s);
Step TJsDelimited(const Context& c, std::string_view s);
Step TJsTmplLit(const Context& c, std::string_view s);
Step TCss(const Context& c, std::string_view s);
Step TCssStr(const Context& c, std::string_view s);
// TUntil reads up to and over `marker`, then moves to `next`; TLineCmt reads to the end of the line.
Step TUntil(const Context& c, std::string_view s, std::string_view marker, State next, bool keep_marker);
Step TLineCmt(const Context& c, std::string_view s, State next);

}  // namespace platform::tmpl::esc::steps
