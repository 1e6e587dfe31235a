// The HTML escaper's model of where a byte of output stands: inside text, a tag, an attribute
// value, a script, a style sheet, a URL, a comment. The escaper reads the template text between
// actions with ContextAfterText to move the context forward, and picks at each action the escaping
// functions for the context the action stands in.
//
// A context is a small value: the state plus the facts that refine it (the attribute's quote,
// which part of a URL, whether a '/' in a script would start a regular expression, the element
// whose content follows the tag, the kind of attribute being read).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::tmpl::esc {

enum class State : std::uint8_t {
    Text,         // between tags
    Tag,          // inside a tag, before an attribute name
    AttrName,     // inside an attribute name
    AfterName,    // after an attribute name, before any "="
    BeforeValue,  // after "=", before the value
    HtmlComment,  // inside <!-- -->
    RcData,       // content of <title> or <textarea>
    Attr,         // inside an ordinary attribute value
    Url,          // inside a URL attribute value
    Srcset,       // inside a srcset attribute value
    Js,           // JavaScript code
    JsDqStr,      // "..." in JavaScript
    JsSqStr,      // '...' in JavaScript
    JsTmplLit,    // `...` in JavaScript
    JsRegexp,     // /.../ in JavaScript
    JsBlockCmt,   // /* */ in JavaScript
    JsLineCmt,    // // in JavaScript
    Css,          // CSS code
    CssDqStr,     // "..." in CSS
    CssSqStr,     // '...' in CSS
    CssDqUrl,     // url("...") in CSS
    CssSqUrl,     // url('...') in CSS
    CssUrl,       // url(...) in CSS
    CssBlockCmt,  // /* */ in CSS
    CssLineCmt,   // // in CSS
    Error,        // the template cannot be escaped; `error` says why
    Dead,         // after break or continue: no output reaches here
};

// How an attribute value ends.
enum class Delim : std::uint8_t { None, DoubleQuote, SingleQuote, SpaceOrTagEnd };

// Where inside a URL: nothing yet, before the query, in the query or fragment, or unknown (two
// branches ended in different parts).
enum class UrlPart : std::uint8_t { None, PreQuery, QueryOrFrag, Unknown };

// What a '/' would start in JavaScript at this point.
enum class JsCtx : std::uint8_t { Regexp, DivOp, Unknown };

// The element whose content follows the current tag; its content is not plain HTML text.
enum class Element : std::uint8_t { None, Script, Style, Textarea, Title };

// The kind of attribute whose name or value is being read.
enum class Attr : std::uint8_t { None, Script, ScriptType, Style, Url, Srcset };

struct Context {
    State state = State::Text;
    Delim delim = Delim::None;
    UrlPart url_part = UrlPart::None;
    JsCtx js_ctx = JsCtx::Regexp;
    Element element = Element::None;
    Attr attr = Attr::None;
    // Inside the ${...} of a JavaScript template literal, and how many braces are open there.
    bool in_tmpl_sub = false;
    std::uint8_t brace_depth = 0;
    std::string error;  // only for State::Error

    bool operator==(const Context&) const = default;

    // Describes the context for error messages and for the names of derived templates.
    std::string String() const;
    // Mangle names the copy of template `name` escaped to start in this context; a template
    // started in plain text keeps its name.
    std::string Mangle(std::string_view name) const;

    static Context Fail(std::string message) {
        Context c;
        c.state = State::Error;
        c.error = std::move(message);
        return c;
    }
};

bool IsComment(State s);

// Nudge moves a context that is between attributes, or just after "=", to the context that an
// action there would produce: just after "=" an action starts an unquoted value.
Context Nudge(Context c);

// Join merges the contexts at the ends of two branches: equal contexts stay; contexts that differ
// only in the URL part or the JavaScript '/' meaning merge to "unknown"; otherwise it is an error
// that names the action `node_name` ("if", "range", "with").
Context Join(const Context& a, const Context& b, std::string_view node_name);

// ContextAfterText reads the start of `text` in context `c` and returns the context after the
// bytes it consumed. Callers loop until all text is consumed; every call consumes at least one
// byte or changes the state.
struct Step {
    Context context;
    std::size_t consumed = 0;
};
Step ContextAfterText(const Context& c, std::string_view text);

// RewriteText returns the template text as it should be written in the output, given the context
// in which it starts: HTML comments and JavaScript/CSS comments are removed. It also returns the
// context after the text.
struct Rewritten {
    Context context;
    std::string text;
    bool changed = false;
};
Rewritten RewriteText(const Context& c, std::string_view text);

// DecodeEntities replaces HTML character references (named ones in common use and all numeric
// ones) with the characters they stand for, the way a browser reads an attribute value.
std::string DecodeEntities(std::string_view s);

// AttrKind classifies an attribute by its (lower-case) name: on* is script, style is CSS, href,
// src and their kin are URLs, srcset is a list of URLs.
Attr AttrKind(std::string_view lower_name);

// ValueState is the state in which the value of an attribute of kind `a` is read.
State ValueState(Attr a);

}  // namespace platform::tmpl::esc
