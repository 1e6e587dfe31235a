// Moving a context over template text: one function per state reads as far as the next byte that
// can change the state, the way a browser's tokenizer would read the same bytes.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "platform/tmpl/context.hpp"

namespace platform::tmpl::esc {
namespace {

constexpr std::string_view kSpace = " \t\n\f\r";
constexpr std::size_t npos = std::string_view::npos;

bool AsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool AsciiAlnum(char c) { return AsciiAlpha(c) || (c >= '0' && c <= '9'); }

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::size_t EatSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && kSpace.find(s[i]) != npos) ++i;
    return i;
}

std::string Quote(std::string_view s, std::size_t limit = 32) {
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

Step Make(Context c, std::size_t n) { return Step{std::move(c), n}; }
Step FailStep(std::string message, std::size_t n) { return Step{Context::Fail(std::move(message)), n}; }

Element ElementOf(std::string_view lower) {
    if (lower == "script") return Element::Script;
    if (lower == "style") return Element::Style;
    if (lower == "textarea") return Element::Textarea;
    if (lower == "title") return Element::Title;
    return Element::None;
}

std::size_t EatTagName(std::string_view s, std::size_t i) {
    if (i == s.size() || !AsciiAlpha(s[i])) return i;
    std::size_t j = i + 1;
    while (j < s.size()) {
        if (AsciiAlnum(s[j])) {
            ++j;
        } else if ((s[j] == ':' || s[j] == '-') && j + 1 < s.size() && AsciiAlnum(s[j + 1])) {
            j += 2;
        } else {
            break;
        }
    }
    return j;
}

Step TText(const Context& c, std::string_view s) {
    std::size_t k = 0;
    while (true) {
        std::size_t i = s.find('<', k);
        if (i == npos) return Make(c, s.size());
        // A "<" or "</" that ends the text is followed by an action or a branch: it opens a tag
        // whose name the template computes, which the escaper must refuse.
        if (i + 1 == s.size() || (i + 2 == s.size() && s[i + 1] == '/')) {
            Context t;
            t.state = State::Tag;
            return Make(t, s.size());
        }
        if (s.substr(i, 4) == "<!--") {
            Context t;
            t.state = State::HtmlComment;
            return Make(t, i + 4);
        }
        std::size_t name = i + 1;
        bool end_tag = false;
        if (s[name] == '/') {
            end_tag = true;
            ++name;
        }
        std::size_t j = EatTagName(s, name);
        if (j != name) {
            Context t;
            t.state = State::Tag;
            t.element = end_tag ? Element::None : ElementOf(Lower(s.substr(name, j - name)));
            return Make(t, j);
        }
        k = i + 1;
    }
}

Step TTag(const Context& c, std::string_view s) {
    std::size_t i = EatSpace(s, 0);
    if (i == s.size()) return Make(c, s.size());
    if (s[i] == '>') {
        Context t;
        t.element = c.element;
        switch (c.element) {
            case Element::Script: t.state = State::Js; break;
            case Element::Style: t.state = State::Css; break;
            case Element::Textarea:
            case Element::Title: t.state = State::RcData; break;
            case Element::None: t.state = State::Text; break;
        }
        return Make(t, i + 1);
    }
    std::size_t j = i;
    for (; j < s.size(); ++j) {
        char ch = s[j];
        if (kSpace.find(ch) != npos || ch == '=' || ch == '>') break;
        if (ch == '\'' || ch == '"' || ch == '<') {
            return FailStep(Quote(std::string(1, ch)) + " in attribute name: " + Quote(s.substr(i)), s.size());
        }
    }
    Context t;
    t.element = c.element;
    std::string name = Lower(s.substr(i, j - i));
    t.attr = (c.element == Element::Script && name == "type") ? Attr::ScriptType : AttrKind(name);
    t.state = j == s.size() ? State::AttrName : State::AfterName;
    return Make(t, j);
}

Step TAttrName(const Context& c, std::string_view s) {
    std::size_t j = 0;
    for (; j < s.size(); ++j) {
        char ch = s[j];
        if (kSpace.find(ch) != npos || ch == '=' || ch == '>') break;
        if (ch == '\'' || ch == '"' || ch == '<') {
            return FailStep(Quote(std::string(1, ch)) + " in attribute name: " + Quote(s), s.size());
        }
    }
    Context t = c;
    if (j != s.size()) t.state = State::AfterName;
    return Make(t, j);
}

Step TAfterName(const Context& c, std::string_view s) {
    std::size_t i = EatSpace(s, 0);
    if (i == s.size()) return Make(c, s.size());
    Context t = c;
    if (s[i] != '=') {
        // A valueless attribute: the next attribute or the end of the tag follows.
        t.state = State::Tag;
        t.attr = Attr::None;
        return Make(t, i);
    }
    t.state = State::BeforeValue;
    return Make(t, i + 1);
}

Step TBeforeValue(const Context& c, std::string_view s) {
    std::size_t i = EatSpace(s, 0);
    if (i == s.size()) return Make(c, s.size());
    Context t = c;
    t.delim = Delim::SpaceOrTagEnd;
    if (s[i] == '"') {
        t.delim = Delim::DoubleQuote;
        ++i;
    } else if (s[i] == '\'') {
        t.delim = Delim::SingleQuote;
        ++i;
    }
    switch (c.attr) {
        case Attr::Script: t.state = State::Js; break;
        case Attr::Style: t.state = State::Css; break;
        case Attr::Url: t.state = State::Url; break;
        case Attr::Srcset: t.state = State::Srcset; break;
        case Attr::None:
        case Attr::ScriptType: t.state = State::Attr; break;
    }
    return Make(t, i);
}

Step TUrl(const Context& c, std::string_view s) {
    Context t = c;
    if (s.find_first_of("#?") != npos) {
        t.url_part = UrlPart::QueryOrFrag;
    } else if (EatSpace(s, 0) != s.size() && c.url_part == UrlPart::None) {
        t.url_part = UrlPart::PreQuery;
    }
    return Make(t, s.size());
}

bool IsJsIdentPart(char ch) {
    return AsciiAlnum(ch) || ch == '$' || ch == '_' || static_cast<unsigned char>(ch) >= 0x80;
}

// NextJsCtx decides whether a '/' after `s` would start a regular expression or divide.
JsCtx NextJsCtx(std::string_view s, JsCtx preceding) {
    while (!s.empty() && (kSpace.find(s.back()) != npos)) s.remove_suffix(1);
    if (s.empty()) return preceding;
    char ch = s.back();
    std::size_t n = s.size();
    switch (ch) {
        case '+':
        case '-': {
            std::size_t start = n - 1;
            while (start > 0 && s[start - 1] == ch) --start;
            return ((n - start) & 1) == 1 ? JsCtx::Regexp : JsCtx::DivOp;
        }
        case '.':
            return (n > 1 && s[n - 2] >= '0' && s[n - 2] <= '9') ? JsCtx::DivOp : JsCtx::Regexp;
        case ',': case '<': case '>': case '=': case '*': case '%': case '&': case '|': case '^': case '?':
        case '!': case '~': case '(': case '[': case ':': case ';': case '{': case '}':
            return JsCtx::Regexp;
        default: {
            std::size_t j = n;
            while (j > 0 && IsJsIdentPart(s[j - 1])) --j;
            static constexpr std::array<std::string_view, 14> kKeywords = {
                "break", "case", "continue", "delete", "do", "else", "finally", "in", "instanceof", "return",
                "throw", "try", "typeof", "void"};
            std::string_view word = s.substr(j);
            if (std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end()) return JsCtx::Regexp;
            return JsCtx::DivOp;
        }
    }
}

Step TJs(const Context& c, std::string_view s) {
    std::string_view stops = c.in_tmpl_sub ? "\"'`/{}" : "\"'`/";
    std::size_t i = s.find_first_of(stops);
    Context t = c;
    if (i == npos) {
        t.js_ctx = NextJsCtx(s, c.js_ctx);
        return Make(t, s.size());
    }
    t.js_ctx = NextJsCtx(s.substr(0, i), c.js_ctx);
    switch (s[i]) {
        case '"': t.state = State::JsDqStr; t.js_ctx = JsCtx::Regexp; break;
        case '\'': t.state = State::JsSqStr; t.js_ctx = JsCtx::Regexp; break;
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
            if (i + 1 < s.size() && s[i + 1] == '/') {
                t.state = State::JsLineCmt;
                return Make(t, i + 2);
            }
            if (i + 1 < s.size() && s[i + 1] == '*') {
                t.state = State::JsBlockCmt;
                return Make(t, i + 2);
            }
            if (t.js_ctx == JsCtx::Regexp) {
                t.state = State::JsRegexp;
            } else if (t.js_ctx == JsCtx::DivOp) {
                t.js_ctx = JsCtx::Regexp;
            } else {
                return FailStep("'/' could start a division or regexp: " + Quote(s.substr(i)), s.size());
            }
            break;
        default: break;
    }
    return Make(t, i + 1);
}

Step TJsDelimited(const Context& c, std::string_view s) {
    std::string_view specials = c.state == State::JsSqStr ? "\\'" : c.state == State::JsRegexp ? "\\/[]" : "\\\"";
    bool in_charset = false;
    std::size_t k = 0;
    while (true) {
        std::size_t i = s.find_first_of(specials, k);
        if (i == npos) break;
        switch (s[i]) {
            case '\\':
                ++i;
                if (i == s.size()) return FailStep("unfinished escape sequence in JS string: " + Quote(s), s.size());
                break;
            case '[': in_charset = true; break;
            case ']': in_charset = false; break;
            default:
                if (!in_charset) {
                    Context t = c;
                    t.state = State::Js;
                    t.js_ctx = JsCtx::DivOp;
                    return Make(t, i + 1);
                }
        }
        k = i + 1;
    }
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
    i = std::min(i, u);
    if (i == npos) return Make(c, s.size());
    Context t = c;
    t.state = next;
    // The line terminator is not part of the comment.
    return Make(t, i);
}

bool EndsWithCssKeyword(std::string_view s, std::string_view keyword) {
    if (s.size() < keyword.size()) return false;
    if (Lower(s.substr(s.size() - keyword.size())) != keyword) return false;
    if (s.size() == keyword.size()) return true;
    char before = s[s.size() - keyword.size() - 1];
    return !(AsciiAlnum(before) || before == '-' || before == '_' || static_cast<unsigned char>(before) >= 0x80);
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
                std::string_view p = s.substr(0, i);
                while (!p.empty() && kSpace.find(p.back()) != npos) p.remove_suffix(1);
                if (EndsWithCssKeyword(p, "url")) {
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
                if (i + 1 < s.size() && s[i + 1] == '/') {
                    t.state = State::CssLineCmt;
                    return Make(t, i + 2);
                }
                if (i + 1 < s.size() && s[i + 1] == '*') {
                    t.state = State::CssBlockCmt;
                    return Make(t, i + 2);
                }
                break;
            case '"': t.state = State::CssDqStr; return Make(t, i + 1);
            case '\'': t.state = State::CssSqStr; return Make(t, i + 1);
            default: break;
        }
        k = i + 1;
    }
}

Step TCssStr(const Context& c, std::string_view s) {
    std::string_view end_and_esc;
    switch (c.state) {
        case State::CssDqStr:
        case State::CssDqUrl: end_and_esc = "\\\""; break;
        case State::CssSqStr:
        case State::CssSqUrl: end_and_esc = "\\'"; break;
        default: end_and_esc = "\\\t\n\f\r )"; break;  // unquoted url(...)
    }
    Context t = c;
    std::size_t k = 0;
    while (true) {
        std::size_t i = s.find_first_of(end_and_esc, k);
        if (i == npos) {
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
        t = TUrl(t, s.substr(k, i + 1 - k)).context;
        k = i + 1;
    }
}

Step Transition(const Context& c, std::string_view s) {
    switch (c.state) {
        case State::Text: return TText(c, s);
        case State::Tag: return TTag(c, s);
        case State::AttrName: return TAttrName(c, s);
        case State::AfterName: return TAfterName(c, s);
        case State::BeforeValue: return TBeforeValue(c, s);
        case State::HtmlComment: {
            Step st = TUntil(c, s, "-->", State::Text, false);
            if (st.context.state == State::Text) st.context = Context{};
            return st;
        }
        case State::Url:
        case State::Srcset: return TUrl(c, s);
        case State::Js: return TJs(c, s);
        case State::JsDqStr:
        case State::JsSqStr:
        case State::JsRegexp: return TJsDelimited(c, s);
        case State::JsTmplLit: return TJsTmplLit(c, s);
        case State::JsBlockCmt: return TUntil(c, s, "*/", State::Js, false);
        case State::JsLineCmt: return TLineCmt(c, s, State::Js);
        case State::Css: return TCss(c, s);
        case State::CssDqStr:
        case State::CssSqStr:
        case State::CssDqUrl:
        case State::CssSqUrl:
        case State::CssUrl: return TCssStr(c, s);
        case State::CssBlockCmt: return TUntil(c, s, "*/", State::Css, false);
        case State::CssLineCmt: return TLineCmt(c, s, State::Css);
        case State::RcData:
        case State::Attr:
        case State::Error:
        case State::Dead: return Make(c, s.size());
    }
    return Make(c, s.size());
}

// Finds "</script" (for the element's own name) followed by a character that ends a tag name.
std::size_t IndexTagEnd(std::string_view s, std::string_view tag) {
    std::size_t from = 0;
    while (true) {
        std::size_t i = s.find("</", from);
        if (i == npos) return npos;
        std::size_t name = i + 2;
        if (name + tag.size() <= s.size() && Lower(s.substr(name, tag.size())) == tag) {
            std::size_t after = name + tag.size();
            if (after < s.size() && std::string_view("> \t\n\f/").find(s[after]) != npos) return i;
        }
        from = i + 2;
    }
}

bool IsJsType(std::string_view mime) {
    mime = mime.substr(0, mime.find(';'));
    std::string m = Lower(mime);
    std::size_t b = m.find_first_not_of(kSpace), e = m.find_last_not_of(kSpace);
    // An empty type is JavaScript to a browser.
    if (b == std::string::npos) return true;
    m = m.substr(b, e - b + 1);
    static constexpr std::array<std::string_view, 21> kTypes = {
        "application/ecmascript", "application/javascript", "application/json", "application/ld+json",
        "application/x-ecmascript", "application/x-javascript", "module", "text/ecmascript", "text/javascript",
        "text/javascript1.0", "text/javascript1.1", "text/javascript1.2", "text/javascript1.3",
        "text/javascript1.4", "text/javascript1.5", "text/jscript", "text/livescript", "text/x-ecmascript",
        "text/x-javascript", "importmap", "speculationrules"};
    return std::find(kTypes.begin(), kTypes.end(), m) != kTypes.end();
}

}  // namespace

Step ContextAfterText(const Context& c, std::string_view s) {
    if (c.delim == Delim::None) {
        std::size_t end = s.size();
        if (c.element != Element::None) {
            static constexpr std::array<std::string_view, 5> kEndTags = {"", "script", "style", "textarea", "title"};
            // The element ends at its end tag wherever that stands, even inside a script's string
            // or comment: that is where the browser ends it.
            std::size_t i = IndexTagEnd(s, kEndTags[static_cast<std::size_t>(c.element)]);
            if (i == 0) return Make(Context{}, 0);
            if (i != npos) end = i;
        }
        return Transition(c, s.substr(0, end));
    }

    std::string_view ends = c.delim == Delim::DoubleQuote   ? "\""
                            : c.delim == Delim::SingleQuote ? "'"
                                                            : " \t\n\f\r>";
    std::size_t i = s.find_first_of(ends);
    if (i == npos) i = s.size();
    if (c.delim == Delim::SpaceOrTagEnd) {
        std::size_t j = s.substr(0, i).find_first_of("\"'<=`");
        if (j != npos) {
            return FailStep(Quote(s.substr(j, 1)) + " in unquoted attr: " + Quote(s.substr(0, i)), s.size());
        }
    }
    if (i == s.size()) {
        // Still inside the value: read it as the browser will, with its character references
        // decoded, so that <a onclick="f(&quot;{{.}}&quot;)"> is seen as a string.
        std::string decoded = DecodeEntities(s);
        std::string_view u = decoded;
        Context t = c;
        while (!u.empty()) {
            Step st = Transition(t, u);
            if (st.consumed == 0 && st.context == t) break;
            t = std::move(st.context);
            u.remove_prefix(std::min(st.consumed, u.size()));
        }
        return Make(t, s.size());
    }
    Context t;
    t.state = State::Tag;
    t.element = c.element;
    // <script type="text/template"> holds data, not code.
    if (c.state == State::Attr && c.element == Element::Script && c.attr == Attr::ScriptType &&
        !IsJsType(s.substr(0, i))) {
        t.element = Element::None;
    }
    if (c.delim != Delim::SpaceOrTagEnd) ++i;
    return Make(t, i);
}

Rewritten RewriteText(const Context& start, std::string_view s) {
    Rewritten r;
    Context c = start;
    std::size_t written = 0, i = 0;
    while (i < s.size()) {
        Step st = ContextAfterText(c, s.substr(i));
        Context c1 = std::move(st.context);
        std::size_t i1 = i + st.consumed;
        if (IsComment(c.state) && c.delim == Delim::None) {
            // Everything up to here was comment: drop it, keeping a line break that a script's
            // block comment stood for.
            // Once per comment, where it closes.
            if (c.state == State::JsBlockCmt && c1.state != State::JsBlockCmt) {
                r.text.push_back(s.substr(written, i1 - written).find_first_of("\n\r") != npos ? '\n' : ' ');
            } else if (c.state == State::CssBlockCmt && c1.state != State::CssBlockCmt) {
                r.text.push_back(' ');
            }
            written = i1;
            r.changed = true;
        }
        if (c.state != c1.state && IsComment(c1.state) && c1.delim == Delim::None) {
            std::size_t marker = c1.state == State::HtmlComment ? 4 : 2;
            r.text.append(s.substr(written, i1 - marker - written));
            written = i1;
            r.changed = true;
        }
        if (i1 == i && c1 == c) {
            r.context = Context::Fail("internal error: no progress escaping text at " + Quote(s.substr(i)));
            return r;
        }
        c = std::move(c1);
        i = i1;
        if (c.state == State::Error) break;
    }
    if (c.state != State::Error && !(IsComment(c.state) && c.delim == Delim::None)) {
        r.text.append(s.substr(written));
    } else if (c.state != State::Error) {
        r.changed = true;
    }
    r.context = std::move(c);
    return r;
}

}  // namespace platform::tmpl::esc
