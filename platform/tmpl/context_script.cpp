// Script and style steps: JavaScript code, strings, template literals, regular expressions and
// comments; CSS code, strings, url() and comments.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tmpl/detail/context_steps.hpp"

namespace platform::tmpl::esc::steps {
namespace {

// Steps for script and style text: they read up to the next delimiter and return the new context
// with the count consumed. TJs handles code and hands strings, regular expressions and template
// literals to TJsDelimited and TJsTmplLit, which return to State::Js when the closing delimiter
// comes. The context carries `js_ctx`, which settles what a later slash means, and the brace count
// that finds the end of a ${...} substitution. TCss and TCssStr divide style sheets in the same
// way, with `url_part` tracked inside strings and url(). TUntil and TLineCmt find where comments
// end.
bool IsJsIdentPart(char ch) {
    return AsciiAlnum(ch) || ch == '$' || ch == '_' || static_cast<unsigned char>(ch) >= 0x80;
}

// NextJsCtx decides whether a '/' after `s` would start a regular expression or divide.
JsCtx NextJsCtx(std::string_view s, JsCtx preceding) {
    while (!s.empty() && (kSpace.find(s.back()) != npos)) s.remove_suffix(1);
    // Blank text says nothing new, so the earlier answer stands: after a closed string and a
    // space, a slash still divides.
    if (s.empty()) return preceding;
    char ch = s.back();
    std::size_t n = s.size();
    switch (ch) {
        case '+':
        case '-': {
            std::size_t start = n - 1;
            while (start > 0 && s[start - 1] == ch) --start;
            // An odd run ends in a lone operator that awaits an operand, an even one in "++" or
            // "--". For "x++" the run is 2 long, so a slash divides; for "x+" it is 1, so a slash
            // starts a regular expression.
            return ((n - start) & 1) == 1 ? JsCtx::Regexp : JsCtx::DivOp;
        }
        case '.':
            // A digit before the dot makes it the end of a number such as "1.", which can be
            // divided.
            return (n > 1 && s[n - 2] >= '0' && s[n - 2] <= '9') ? JsCtx::DivOp : JsCtx::Regexp;
        case ',':
        case '<':
        case '>':
        case '=':
        case '*':
        case '%':
        case '&':
        case '|':
        case '^':
        case '?':
        case '!':
        case '~':
        case '(':
        case '[':
        case ':':
        case ';':
        case '{':
        case '}':
            return JsCtx::Regexp;
        default: {
            // Takes the last whole word, so "inner" is not mistaken for "in". After ")" or "]" the
            // word is empty, matches no keyword and gives DivOp.
            std::size_t j = n;
            while (j > 0 && IsJsIdentPart(s[j - 1])) --j;
            // The array size must equal the number of words. A larger one would add empty entries,
            // and these would match the empty word found after ")".
            static constexpr std::array<std::string_view, 14> kKeywords = {
                "break", "case",       "continue", "delete", "do",  "else",   "finally",
                "in",    "instanceof", "return",   "throw",  "try", "typeof", "void"};
            std::string_view word = s.substr(j);
            if (std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end()) return JsCtx::Regexp;
            return JsCtx::DivOp;
        }
    }
}

// CommentAt is the comment state that the '/' at s[i] opens, `line` for "//" and `block` for "/*",
// or nothing when it opens none: scripts and style sheets share both forms.
std::optional<State> CommentAt(std::string_view s, std::size_t i, State line, State block) {
    if (i + 1 < s.size() && s[i + 1] == '/') return line;
    if (i + 1 < s.size() && s[i + 1] == '*') return block;
    return std::nullopt;
}

bool EndsWithCssKeyword(std::string_view s, std::string_view keyword) {
    if (s.size() < keyword.size()) return false;
    if (Lower(s.substr(s.size() - keyword.size())) != keyword) return false;
    if (s.size() == keyword.size()) return true;
    char before = s[s.size() - keyword.size() - 1];
    // The keyword must stand alone: "a:url" ends with the keyword "url", "myurl" and "my-url" do
    // not.
    return !(AsciiAlnum(before) || before == '-' || before == '_' || static_cast<unsigned char>(before) >= 0x80);
}

}  // namespace

Step TJs(const Context& c, std::string_view s) {
    // Braces matter just inside a ${...} substitution, where one of them ends it; in other code
    // they are passed over as ordinary characters.
    std::string_view stops = c.in_tmpl_sub ? "\"'`/{}" : "\"'`/";
    std::size_t i = s.find_first_of(stops);
    Context t = c;
    if (i == npos) {
        t.js_ctx = NextJsCtx(s, c.js_ctx);
        return Make(t, s.size());
    }
    // Judged from the code before the stop character, since the slash case below needs to know
    // what came before it.
    t.js_ctx = NextJsCtx(s.substr(0, i), c.js_ctx);
    switch (s[i]) {
        case '"':
            t.state = State::JsDqStr;
            t.js_ctx = JsCtx::Regexp;
            break;
        case '\'':
            t.state = State::JsSqStr;
            t.js_ctx = JsCtx::Regexp;
            break;
        case '`':
            if (c.in_tmpl_sub) {
                return FailStep("nested JS template literal: " + Quote(s.substr(i)), s.size());
            }
            t.state = State::JsTmplLit;
            t.js_ctx = JsCtx::Regexp;
            break;
        case '{':
            if (t.brace_depth == 255) return FailStep("JS braces nested too deep", s.size());
            ++t.brace_depth;
            t.js_ctx = JsCtx::Regexp;
            break;
        case '}':
            // Depth counts the braces opened since "${". In `a${ {b:1}.b }` the inner "{" raises
            // it to 1, the first "}" lowers it to 0, and the second finds 0 and closes the
            // substitution.
            if (t.brace_depth == 0) {
                // The end of a ${...} substitution: back inside the literal's text.
                t.in_tmpl_sub = false;
                t.state = State::JsTmplLit;
                t.js_ctx = JsCtx::Regexp;
            } else {
                --t.brace_depth;
                t.js_ctx = JsCtx::Regexp;
            }
            break;
        case '/':
            // Comments are tested before regular expressions, because "//" is a comment and not an
            // empty expression. The `js_ctx` of the code before the comment is kept for the code
            // after it.
            if (auto comment = CommentAt(s, i, State::JsLineCmt, State::JsBlockCmt)) {
                t.state = *comment;
                return Make(t, i + 2);
            }
            if (t.js_ctx == JsCtx::Regexp) {
                t.state = State::JsRegexp;
            } else if (t.js_ctx == JsCtx::DivOp) {
                // A division operator awaits an operand, so the next slash would start a regular
                // expression, as in "a / /b/".
                t.js_ctx = JsCtx::Regexp;
            } else {
                // Neither meaning is settled here, and a guess could read the rest of the script
                // wrongly, so the step fails.
                return FailStep("'/' could start a division or regexp: " + Quote(s.substr(i)), s.size());
            }
            break;
        default:
            break;
    }
    return Make(t, i + 1);
}

Step TJsDelimited(const Context& c, std::string_view s) {
    // Brackets are special just in a regular expression, so `in_charset` stays false while a
    // string is read.
    std::string_view specials = c.state == State::JsSqStr ? "\\'" : c.state == State::JsRegexp ? "\\/[]" : "\\\"";
    bool in_charset = false;
    std::size_t k = 0;
    while (true) {
        std::size_t i = s.find_first_of(specials, k);
        if (i == npos) break;
        switch (s[i]) {
            case '\\':
                // Steps over the escaped character, so the second quote in 'a\'' does not close
                // the string.
                ++i;
                if (i == s.size()) return FailStep("unfinished escape sequence in JS string: " + Quote(s), s.size());
                break;
            case '[':
                in_charset = true;
                break;
            case ']':
                in_charset = false;
                break;
            default:
                // Inside [...] a slash is literal: "/[/]" is still an open expression.
                if (!in_charset) {
                    Context t = c;
                    t.state = State::Js;
                    // A finished string or regular expression is a value, so a slash right after
                    // it divides.
                    t.js_ctx = JsCtx::DivOp;
                    return Make(t, i + 1);
                }
        }
        k = i + 1;
    }
    // The context has no place to remember an open charset, so a piece may not end inside one.
    if (in_charset) return FailStep("unfinished JS regexp charset: " + Quote(s), s.size());
    return Make(c, s.size());
}

Step TJsTmplLit(const Context& c, std::string_view s) {
    std::size_t k = 0;
    while (true) {
        std::size_t i = s.find_first_of("\\`$", k);
        if (i == npos) return Make(c, s.size());
        Context t = c;
        if (s[i] == '\\') {
            if (i + 1 == s.size()) {
                return FailStep("unfinished escape sequence in JS template literal: " + Quote(s), s.size());
            }
            k = i + 2;
            continue;
        }
        if (s[i] == '`') {
            t.state = State::Js;
            t.js_ctx = JsCtx::DivOp;
            return Make(t, i + 1);
        }
        if (i + 1 < s.size() && s[i + 1] == '{') {
            t.state = State::Js;
            t.js_ctx = JsCtx::Regexp;
            t.in_tmpl_sub = true;
            // The count is relative to the substitution that starts here.
            t.brace_depth = 0;
            return Make(t, i + 2);
        }
        k = i + 1;
    }
}

Step TUntil(const Context& c, std::string_view s, std::string_view marker, State next, bool keep_marker) {
    std::size_t i = s.find(marker);
    if (i == npos) return Make(c, s.size());
    Context t = c;
    t.state = next;
    return Make(t, keep_marker ? i : i + marker.size());
}

Step TLineCmt(const Context& c, std::string_view s, State next) {
    std::size_t i = s.find_first_of("\n\r");
    std::size_t u = std::min(s.find("\xE2\x80\xA8"), s.find("\xE2\x80\xA9"));
    // npos is the largest size_t, so std::min picks the earliest terminator found and yields npos
    // when there is none. The two byte sequences are U+2028 and U+2029 in UTF-8.
    i = std::min(i, u);
    if (i == npos) return Make(c, s.size());
    Context t = c;
    t.state = next;
    // The line terminator is not part of the comment.
    return Make(t, i);
}

Step TCss(const Context& c, std::string_view s) {
    std::size_t k = 0;
    while (true) {
        std::size_t i = s.find_first_of("(\"'/", k);
        if (i == npos) return Make(c, s.size());
        Context t = c;
        t.url_part = UrlPart::None;
        switch (s[i]) {
            case '(': {
                // Space before the parenthesis is ignored when looking for "url". Other functions
                // such as "calc(" are passed over and the scan goes on.
                std::string_view p = s.substr(0, i);
                while (!p.empty() && kSpace.find(p.back()) != npos) p.remove_suffix(1);
                if (EndsWithCssKeyword(p, "url")) {
                    // Leading space is consumed here, because in an unquoted url() the reader
                    // takes a space as the end.
                    std::size_t j = EatSpace(s, i + 1);
                    if (j != s.size() && s[j] == '"') {
                        t.state = State::CssDqUrl;
                        ++j;
                    } else if (j != s.size() && s[j] == '\'') {
                        t.state = State::CssSqUrl;
                        ++j;
                    } else {
                        t.state = State::CssUrl;
                    }
                    return Make(t, j);
                }
                break;
            }
            case '/':
                if (auto comment = CommentAt(s, i, State::CssLineCmt, State::CssBlockCmt)) {
                    t.state = *comment;
                    return Make(t, i + 2);
                }
                break;
            case '"':
                t.state = State::CssDqStr;
                return Make(t, i + 1);
            case '\'':
                t.state = State::CssSqStr;
                return Make(t, i + 1);
            default:
                break;
        }
        k = i + 1;
    }
}

Step TCssStr(const Context& c, std::string_view s) {
    std::string_view end_and_esc;
    switch (c.state) {
        case State::CssDqStr:
        case State::CssDqUrl:
            end_and_esc = "\\\"";
            break;
        case State::CssSqStr:
        case State::CssSqUrl:
            end_and_esc = "\\'";
            break;
        default:
            // An unquoted url() ends at white space or ")".
            end_and_esc = "\\\t\n\f\r )";
            break;  // unquoted url(...)
    }
    Context t = c;
    std::size_t k = 0;
    while (true) {
        std::size_t i = s.find_first_of(end_and_esc, k);
        if (i == npos) {
            // The text still unread may hold the "?" or "#" that moves `url_part` on, while the
            // state stays the same for the next piece.
            Step u = TUrl(t, s.substr(k));
            return Make(u.context, s.size());
        }
        if (s[i] == '\\') {
            ++i;
            if (i == s.size()) return FailStep("unfinished escape sequence in CSS string: " + Quote(s), s.size());
        } else {
            t.state = State::Css;
            t.url_part = UrlPart::None;
            return Make(t, i + 1);
        }
        // The stretch up to and including the escaped character counts towards `url_part`. For
        // "/x\?a" the first stretch is "/x\?", which gives QueryOrFrag.
        t = TUrl(t, s.substr(k, i + 1 - k)).context;
        k = i + 1;
    }
}

}  // namespace platform::tmpl::esc::steps
