// Moving a context over template text: ContextAfterText finds where the text's context ends
// (an attribute value's closing quote, a script's end tag) and hands the rest to the step for the
// state; RewriteText walks a whole text node and drops its comments.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/tmpl/detail/context.hpp"
#include "platform/tmpl/detail/context_steps.hpp"

namespace platform::tmpl::esc {
namespace {

using namespace steps;

// Moves a context across template text. RewriteText loops over a text node, calling
// ContextAfterText on what is left; that function limits the text to the current element or
// attribute value and passes it to Transition, which picks the step for the state. The context
// returned by one round is the input of the next, and the consumed count moves the read position.
// Because steps see text that is already cut, they need not look for an end tag or a closing quote
// of the attribute themselves.
Step Transition(const Context& c, std::string_view s) {
    switch (c.state) {
        case State::Text:
            return TText(c, s);
        case State::Tag:
            return TTag(c, s);
        case State::AttrName:
            return TAttrName(c, s);
        case State::AfterName:
            return TAfterName(c, s);
        case State::BeforeValue:
            return TBeforeValue(c, s);
        case State::HtmlComment: {
            Step st = TUntil(c, s, "-->", State::Text, false);
            // TUntil copies the old context and changes just the state, so a fresh one is set to
            // make sure that nothing else is carried into plain text.
            if (st.context.state == State::Text) st.context = Context{};
            return st;
        }
        case State::Url:
        case State::Srcset:
            return TUrl(c, s);
        case State::Js:
            return TJs(c, s);
        case State::JsDqStr:
        case State::JsSqStr:
        case State::JsRegexp:
            return TJsDelimited(c, s);
        case State::JsTmplLit:
            return TJsTmplLit(c, s);
        case State::JsBlockCmt:
            return TUntil(c, s, "*/", State::Js, false);
        case State::JsLineCmt:
            return TLineCmt(c, s, State::Js);
        case State::Css:
            return TCss(c, s);
        case State::CssDqStr:
        case State::CssSqStr:
        case State::CssDqUrl:
        case State::CssSqUrl:
        case State::CssUrl:
            return TCssStr(c, s);
        case State::CssBlockCmt:
            return TUntil(c, s, "*/", State::Css, false);
        case State::CssLineCmt:
            return TLineCmt(c, s, State::Css);
        case State::RcData:
        case State::Attr:
        case State::Error:
        case State::Dead:
            // No character changes these states from within. ContextAfterText finds the end of a
            // title or an attribute value, and an error or dead context takes in the rest
            // unchanged.
            return Make(c, s.size());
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
        // The length test comes first so that a full-length name is compared. Lower makes
        // "</Script >" match, which requires `tag` to be lower case.
        if (name + tag.size() <= s.size() && Lower(s.substr(name, tag.size())) == tag) {
            std::size_t after = name + tag.size();
            if (after < s.size() && std::string_view("> \t\n\f/").find(s[after]) != npos) return i;
        }
        from = i + 2;
    }
}

bool IsJsType(std::string_view mime) {
    // Without a ";" find returns npos and the whole string is kept; "text/javascript;
    // charset=utf-8" is cut to "text/javascript".
    mime = mime.substr(0, mime.find(';'));
    std::string m = Lower(mime);
    std::size_t b = m.find_first_not_of(kSpace), e = m.find_last_not_of(kSpace);
    // An empty type is JavaScript to a browser.
    if (b == std::string::npos) return true;
    m = m.substr(b, e - b + 1);
    // Entries must be lower case, because `m` is. JSON and import maps are listed too, so their
    // bodies are read in the script state.
    static constexpr std::array<std::string_view, 21> kTypes = {"application/ecmascript",
                                                                "application/javascript",
                                                                "application/json",
                                                                "application/ld+json",
                                                                "application/x-ecmascript",
                                                                "application/x-javascript",
                                                                "module",
                                                                "text/ecmascript",
                                                                "text/javascript",
                                                                "text/javascript1.0",
                                                                "text/javascript1.1",
                                                                "text/javascript1.2",
                                                                "text/javascript1.3",
                                                                "text/javascript1.4",
                                                                "text/javascript1.5",
                                                                "text/jscript",
                                                                "text/livescript",
                                                                "text/x-ecmascript",
                                                                "text/x-javascript",
                                                                "importmap",
                                                                "speculationrules"};
    return std::find(kTypes.begin(), kTypes.end(), m) != kTypes.end();
}

}  // namespace

Step ContextAfterText(const Context& c, std::string_view s) {
    if (c.delim == Delim::None) {
        std::size_t end = s.size();
        if (c.element != Element::None) {
            // Indexed by the numeric value of Element, so the order here must follow the
            // enumerators.
            static constexpr std::array<std::string_view, 5> kEndTags = {"", "script", "style", "textarea", "title"};
            // The element ends at its end tag wherever that stands, even inside a script's string
            // or comment: that is where the browser ends it.
            std::size_t i = IndexTagEnd(s, kEndTags[static_cast<std::size_t>(c.element)]);
            // Nothing is consumed, but the context changes, so the caller's next round reads the
            // end tag as ordinary markup.
            if (i == 0) return Make(Context{}, 0);
            if (i != npos) end = i;
        }
        return Transition(c, s.substr(0, end));
    }

    std::string_view ends = c.delim == Delim::DoubleQuote ? "\"" : c.delim == Delim::SingleQuote ? "'" : " \t\n\f\r>";
    std::size_t i = s.find_first_of(ends);
    if (i == npos) i = s.size();
    if (c.delim == Delim::SpaceOrTagEnd) {
        // Looks just at the value itself, before the space or ">" that ends it.
        std::size_t j = s.substr(0, i).find_first_of("\"'<=`");
        if (j != npos) {
            return FailStep(Quote(s.substr(j, 1)) + " in unquoted attr: " + Quote(s.substr(0, i)), s.size());
        }
    }
    if (i == s.size()) {
        // Still inside the value: read it as the browser will, with its character references
        // decoded, so that <a onclick="f(&quot;{{.}}&quot;)"> is seen as a string.
        std::string decoded = DecodeEntities(s);
        // `u` points into `decoded`, which therefore has to outlive the loop.
        std::string_view u = decoded;
        Context t = c;
        // Several steps may be needed, and their counts refer to the decoded text. In f(&quot; the
        // 8 source characters decode to 3, so the final return reports s.size() and not the sum of
        // the counts.
        while (!u.empty()) {
            Step st = Transition(t, u);
            if (st.consumed == 0 && st.context == t) break;
            t = std::move(st.context);
            u.remove_prefix(std::min(st.consumed, u.size()));
        }
        return Make(t, s.size());
    }
    // The value is over: the attribute, delimiter and script details are dropped, and just the
    // element is kept for the ">" to come.
    Context t;
    t.state = State::Tag;
    t.element = c.element;
    // <script type="text/template"> holds data, not code.
    if (c.state == State::Attr && c.element == Element::Script && c.attr == Attr::ScriptType &&
        !IsJsType(s.substr(0, i))) {
        // With no element set, the ">" leads to plain text, so the body is read as HTML.
        t.element = Element::None;
    }
    // A closing quote belongs to the value and is consumed. The space or ">" after an unquoted
    // value is left for TTag.
    if (c.delim != Delim::SpaceOrTagEnd) ++i;
    return Make(t, i);
}

Rewritten RewriteText(const Context& start, std::string_view s) {
    Rewritten r;
    Context c = start;
    // `i` is where reading stands, and `written` is the first source character neither copied nor
    // dropped so far.
    std::size_t written = 0, i = 0;
    while (i < s.size()) {
        Step st = ContextAfterText(c, s.substr(i));
        Context c1 = std::move(st.context);
        std::size_t i1 = i + st.consumed;
        // A comment inside an attribute value is not cut out: there the steps run on decoded text,
        // whose positions do not match the source.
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
            // The step consumed the opening marker, "<!--" or one of the two-character forms, so
            // the text to keep ends that many characters before `i1`. In "a<!-- secret -->b" the
            // first step ends at 5, and 5 - 4 = 1 character, "a", is copied.
            std::size_t marker = c1.state == State::HtmlComment ? 4 : 2;
            r.text.append(s.substr(written, i1 - marker - written));
            written = i1;
            r.changed = true;
        }
        // Consuming nothing is fine while the context changes; if neither moves, the loop would
        // run forever.
        if (i1 == i && c1 == c) {
            r.context = Context::Fail("internal error: no progress escaping text at " + Quote(s.substr(i)));
            return r;
        }
        c = std::move(c1);
        i = i1;
        if (c.state == State::Error) break;
    }
    // Copies the tail after the last comment, or the whole text if there was none. After an error
    // the tail is not copied, so `text` may be incomplete.
    if (c.state != State::Error && !(IsComment(c.state) && c.delim == Delim::None)) {
        r.text.append(s.substr(written));
    } else if (c.state != State::Error) {
        r.changed = true;
    }
    r.context = std::move(c);
    return r;
}

}  // namespace platform::tmpl::esc
