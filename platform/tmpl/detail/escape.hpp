// The HTML contextual escaper's entry point. After a set is parsed in Mode::Html, EscapeSet reads
// the markup around every action to find the context it stands in (text, RCDATA, attribute value,
// URL, srcset, script, script string or regexp, style, style string or url(), comment) and
// appends to the action's pipeline the escaping functions for that context (escape_names.hpp).
// A template called from a context other than plain text runs as a copy escaped for that context.
// HTML comments (and comments inside scripts and styles) are removed from the template text.
//
// Every template of the set is escaped as a page of its own: it starts in HTML text and must end
// there. Templates that cannot be escaped safely make EscapeSet fail; the error reads
// "html/template:NAME:LINE:COL: message" (or "html/template:NAME: message" for a whole template):
//   - an action in a tag or attribute name ("<{{.}}>", "<a {{.}}>", "<a on{{.}}>");
//   - branches of if/with/range (or a range body run again) ending in different contexts;
//   - a template that ends inside a tag, an attribute, a script, a style or a comment;
//   - markup that would be read differently by browsers (a quote or "=" in an unquoted value, a
//     quote in an attribute name, an unfinished escape, a '/' that may start a regexp or divide);
//   - an action whose place in a URL is ambiguous; a call of a template that does not exist.
#pragma once

#include "platform/error/error.hpp"

namespace platform::tmpl {

class TemplateSet;

// EscapeSet rewrites every template of a set parsed in Mode::Html so that each action's output is
// escaped for its context. TemplateSet::Finish calls it.
platform::Status EscapeSet(TemplateSet& set);

}  // namespace platform::tmpl
