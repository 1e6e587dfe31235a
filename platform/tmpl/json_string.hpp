// A JSON string literal that may stand anywhere in an HTML page, inside a script element
// included: besides JSON's own escapes, <, >, & and U+2028, U+2029 are written as \u escapes, and
// each maximal ill-formed UTF-8 prefix becomes one U+FFFD. The template engine writes strings
// into scripts this way; so does code that writes JSON for a page by hand.
#pragma once

#include <string>
#include <string_view>

namespace platform::tmpl {

// AppendJSONString appends text, quoted and escaped as above, to out.
void AppendJSONString(std::string& out, std::string_view text);

}  // namespace platform::tmpl
