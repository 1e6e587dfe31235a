// Context naming, nudging and joining, attribute kinds and character references.
#include "platform/tmpl/detail/context.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/unicode/unicode.hpp"

namespace platform::tmpl::esc {
namespace {

// NameOf indexes this by the numeric value of State, so the order must follow the enumerators
// exactly. A new state needs its name at the same position, or error texts and derived template
// names will show the wrong one.
constexpr std::array<std::string_view, 27> kStateNames = {
    "stateText",       "stateTag",       "stateAttrName", "stateAfterName",  "stateBeforeValue", "stateHTMLCmt",
    "stateRCDATA",     "stateAttr",      "stateURL",      "stateSrcset",     "stateJS",          "stateJSDqStr",
    "stateJSSqStr",    "stateJSTmplLit", "stateJSRegexp", "stateJSBlockCmt", "stateJSLineCmt",   "stateCSS",
    "stateCSSDqStr",   "stateCSSSqStr",  "stateCSSDqURL", "stateCSSSqURL",   "stateCSSURL",      "stateCSSBlockCmt",
    "stateCSSLineCmt", "stateError",     "stateDead",
};
// This table and the four below it follow the same rule, each in the order of its own enum.
// AppendNames skips the first entry of each, as it stands for the default.
constexpr std::array<std::string_view, 4> kDelimNames = {"delimNone", "delimDoubleQuote", "delimSingleQuote",
                                                         "delimSpaceOrTagEnd"};
constexpr std::array<std::string_view, 4> kUrlPartNames = {"urlPartNone", "urlPartPreQuery", "urlPartQueryOrFrag",
                                                           "urlPartUnknown"};
constexpr std::array<std::string_view, 3> kJsCtxNames = {"jsCtxRegexp", "jsCtxDivOp", "jsCtxUnknown"};
constexpr std::array<std::string_view, 5> kElementNames = {"elementNone", "elementScript", "elementStyle",
                                                           "elementTextarea", "elementTitle"};
constexpr std::array<std::string_view, 6> kAttrNames = {"attrNone",  "attrScript", "attrScriptType",
                                                        "attrStyle", "attrURL",    "attrSrcset"};

// A value beyond the table gives "?" instead of a read past its end; a negative one turns into a
// huge index and ends the same way.
template <class E, std::size_t N>
std::string_view NameOf(const std::array<std::string_view, N>& names, E value) {
    auto i = static_cast<std::size_t>(value);
    return i < N ? names[i] : std::string_view("?");
}

// AppendNames writes the state's name and then, each after `sep`, the name of every fact that
// differs from its zero value. Error texts and derived template names list the same facts.
void AppendNames(std::string& s, const Context& c, std::string_view sep) {
    // The state is written even when it is the default, so the list is never empty.
    s.append(NameOf(kStateNames, c.state));
    if (c.delim != Delim::None) s.append(sep).append(NameOf(kDelimNames, c.delim));
    if (c.url_part != UrlPart::None) s.append(sep).append(NameOf(kUrlPartNames, c.url_part));
    if (c.js_ctx != JsCtx::Regexp) s.append(sep).append(NameOf(kJsCtxNames, c.js_ctx));
    if (c.attr != Attr::None) s.append(sep).append(NameOf(kAttrNames, c.attr));
    if (c.element != Element::None) s.append(sep).append(NameOf(kElementNames, c.element));
    // The depth is part of the name, so two contexts that differ only in brace depth, say 1 and 2,
    // get inTmplSub1 and inTmplSub2 and stay apart.
    if (c.in_tmpl_sub) s.append(sep).append("inTmplSub").append(std::to_string(c.brace_depth));
}

// The name is kept without its ampersand and semicolon; the text is UTF-8, so nbsp takes two
// bytes.
struct Entity {
    std::string_view name;
    std::string_view text;
};

// The references that matter for reading markup: the punctuation that can end a value, a string
// or a URL scheme. Any reference outside this table is left as written, which can only make the
// escaper see more text than the browser does, never a quote it does not see.
constexpr std::array<Entity, 40> kEntities = {{
    {"quot", "\""},  {"QUOT", "\""},  {"amp", "&"},      {"AMP", "&"},         {"lt", "<"},     {"LT", "<"},
    {"gt", ">"},     {"GT", ">"},     {"apos", "'"},     {"colon", ":"},       {"sol", "/"},    {"lpar", "("},
    {"rpar", ")"},   {"Tab", "\t"},   {"NewLine", "\n"}, {"nbsp", "\xC2\xA0"}, {"num", "#"},    {"grave", "`"},
    {"bsol", "\\"},  {"lsqb", "["},   {"rsqb", "]"},     {"lbrack", "["},      {"rbrack", "]"}, {"lcub", "{"},
    {"rcub", "}"},   {"lbrace", "{"}, {"rbrace", "}"},   {"semi", ";"},        {"comma", ","},  {"period", "."},
    {"excl", "!"},   {"quest", "?"},  {"equals", "="},   {"plus", "+"},        {"ast", "*"},    {"dollar", "$"},
    {"percnt", "%"}, {"commat", "@"}, {"lowbar", "_"},   {"verbar", "|"},
}};

// Decodes one reference starting at s[0] == '&'; returns the bytes consumed (0: not a reference).
std::size_t DecodeOne(std::string_view s, std::string& out) {
    // Three bytes is the shortest numeric form, such as &#1, and the check makes s[2] readable
    // below.
    if (s.size() >= 3 && s[1] == '#') {
        std::size_t i = 2;
        int base = 10;
        if (s[i] == 'x' || s[i] == 'X') {
            base = 16;
            ++i;
        }
        std::size_t start = i;
        std::uint64_t cp = 0;
        // Both number bases share this loop: in decimal it stops at the first character that is
        // not 0 to 9, so &#12a reads 12 and leaves the a.
        while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])) &&
               (base == 16 || std::isdigit(static_cast<unsigned char>(s[i])))) {
            int d = std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0' : (std::tolower(s[i]) - 'a' + 10);
            // Once cp has passed the last code point it stops growing, so a long run of digits
            // cannot overflow and wrap back to a valid character; the digits are still consumed.
            // For &#x3A; the steps are 3 and then 3 * 16 + 10 = 58, a colon.
            if (cp < 0x110000) cp = cp * base + d;
            ++i;
        }
        // With no digits, as in &#; or &#x, nothing has been written and the caller keeps the
        // ampersand as text.
        if (i == start) return 0;
        if (i < s.size() && s[i] == ';') ++i;
        // A browser reads &#0; as U+FFFD too: NUL never reaches the document.
        unicode::AppendRune(out, cp == 0 || cp > 0x10FFFF ? 0xFFFD : static_cast<std::uint32_t>(cp));
        return i;
    }
    for (const Entity& e : kEntities) {
        // The size test leaves room for the ampersand, which s still starts with, ahead of the
        // name.
        if (s.size() > e.name.size() && s.substr(1, e.name.size()) == e.name) {
            std::size_t end = 1 + e.name.size();
            // For &lt;b the name ends at 3 and 4 bytes are consumed, semicolon included. For &ltb
            // the list of old names below accepts it with 3. A name outside that list, as in
            // &colonx, is left as written.
            if (end < s.size() && s[end] == ';') {
                out.append(e.text);
                return end + 1;
            }
            // Browsers also accept the oldest references without their ';'.
            if (e.name == "quot" || e.name == "QUOT" || e.name == "amp" || e.name == "AMP" || e.name == "lt" ||
                e.name == "LT" || e.name == "gt" || e.name == "GT") {
                out.append(e.text);
                return end;
            }
        }
    }
    return 0;
}

}  // namespace

// The form used in error texts: the names separated by spaces inside braces, with the message
// added for an error context.
std::string Context::String() const {
    std::string s = "{";
    AppendNames(s, *this, " ");
    if (state == State::Error) s.append(" ").append(error);
    s.append("}");
    return s;
}

// Derives a name for a template as seen from this context. Plain text, the default, keeps the name
// itself; any other context adds a suffix, so x in stateJS with jsCtxDivOp becomes
// x$htmltemplate_stateJS_jsCtxDivOp.
std::string Context::Mangle(std::string_view name) const {
    std::string s(name);
    // These are the same facts that AppendNames lists. A new one has to be added in both places,
    // or templates for different contexts could end up sharing a name.
    if (state == State::Text && delim == Delim::None && url_part == UrlPart::None && js_ctx == JsCtx::Regexp &&
        element == Element::None && attr == Attr::None && !in_tmpl_sub) {
        return s;
    }
    s.append("$htmltemplate_");
    AppendNames(s, *this, "_");
    return s;
}

bool IsComment(State s) {
    return s == State::HtmlComment || s == State::JsBlockCmt || s == State::JsLineCmt || s == State::CssBlockCmt ||
           s == State::CssLineCmt;
}

// Maps the kind of an attribute to the state in which its value is read. ScriptType has no
// language of its own and is read as a plain value, like None.
State ValueState(Attr a) {
    switch (a) {
        case Attr::Script:
            return State::Js;
        case Attr::Style:
            return State::Css;
        case Attr::Url:
            return State::Url;
        case Attr::Srcset:
            return State::Srcset;
        case Attr::None:
        case Attr::ScriptType:
            break;
    }
    return State::Attr;
}

// Makes the moves that need no further input, leaving other states untouched. A result is never
// changed by a second call, which Join relies on.
Context Nudge(Context c) {
    switch (c.state) {
        case State::Tag:
            c.state = State::AttrName;
            break;
        case State::BeforeValue:
            // The state must be taken from c.attr before it is cleared two lines down. No quote
            // has been seen, so the value is unquoted and ends at a space or at the end of the
            // tag.
            c.state = ValueState(c.attr);
            c.delim = Delim::SpaceOrTagEnd;
            c.attr = Attr::None;
            break;
        case State::AfterName:
            c.state = State::AttrName;
            c.attr = Attr::None;
            break;
        default:
            break;
    }
    return c;
}

// Finds the one context that holds after either branch. An error wins over all else, and a dead
// branch, which adds nothing, yields to the other; testing errors first keeps a dead branch from
// hiding one.
Context Join(const Context& a, const Context& b, std::string_view node_name) {
    if (a.state == State::Error) return a;
    if (b.state == State::Error) return b;
    if (a.state == State::Dead) return b;
    if (b.state == State::Dead) return a;
    if (a == b) return a;

    // Borrow b's URL part and compare: if the two are now equal, that was the sole difference. One
    // branch before the query and one inside it thus join as Unknown.
    Context c = a;
    c.url_part = b.url_part;
    if (c == b) {
        c.url_part = UrlPart::Unknown;
        return c;
    }
    // Starting again from a undoes the trial above, so contexts that differ in both the URL part
    // and the JavaScript context are not merged by either step.
    c = a;
    c.js_ctx = b.js_ctx;
    if (c == b) {
        c.js_ctx = JsCtx::Unknown;
        return c;
    }
    // <p title={{if .C}}{{.}}{{end}}: one branch ends just after "=", the other inside an unquoted
    // value; both mean the value has begun.
    Context na = Nudge(a), nb = Nudge(b);
    // Recursing only when a nudge changed something ends the recursion: nudged contexts do not
    // change again, so the inner call cannot go deeper.
    if (!(na == a && nb == b)) {
        Context e = Join(na, nb, node_name);
        if (e.state != State::Error) return e;
    }
    // The message shows the contexts as the branches left them, not the nudged ones.
    return Context::Fail("{{" + std::string(node_name) + "}} branches end in different contexts: " + a.String() + ", " +
                         b.String());
}

// Works out how the value of an attribute is to be read, from its name alone. Matching is
// case-sensitive. A data- prefix or a namespace is dropped first, so data-href and svg:href are
// both judged as href, while anything under xmlns: is a URL.
Attr AttrKind(std::string_view name) {
    if (name.starts_with("data-")) {
        name.remove_prefix(5);
    } else if (auto colon = name.find(':'); colon != std::string_view::npos) {
        if (name.substr(0, colon) == "xmlns") return Attr::Url;
        name.remove_prefix(colon + 1);
    }
    static constexpr std::array<std::string_view, 17> kUrlAttrs = {
        "action", "archive",  "background", "cite",   "classid", "codebase", "data",   "formaction", "href",
        "icon",   "longdesc", "manifest",   "poster", "profile", "src",      "usemap", "xmlns"};
    for (std::string_view u : kUrlAttrs) {
        if (name == u) return Attr::Url;
    }
    if (name == "style") return Attr::Style;
    // This must come before the search for "src" below, which would also match srcset and class it
    // as a single URL.
    if (name == "srcset") return Attr::Srcset;
    // Any name starting with "on" counts as script, with no list of known events, so an unfamiliar
    // handler is covered too.
    if (name.starts_with("on")) return Attr::Script;
    // Names such as "lowsrc" or "data-uri" hold URLs in practice.
    if (name.find("src") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
        name.find("url") != std::string_view::npos) {
        return Attr::Url;
    }
    return Attr::None;
}

// Decodes in a single pass and does not read its own output again: &amp;lt; becomes &lt; and stops
// there, as in a browser.
std::string DecodeEntities(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t amp = s.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, amp - i));
        std::size_t n = DecodeOne(s.substr(amp), out);
        // Moving on by one byte after a lone ampersand is what ends the loop; with n left at 0,
        // find would return the same position forever.
        if (n == 0) {
            out.push_back('&');
            n = 1;
        }
        i = amp + n;
    }
    return out;
}

}  // namespace platform::tmpl::esc
