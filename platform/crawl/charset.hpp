// Character sets of fetched pages: find the charset a Content-Type names and convert a body to
// UTF-8 with iconv. Pages are never sniffed: a body without a named charset is used as it is.
#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace platform::crawl {

// CharsetOf returns the charset parameter of a Content-Type value (unquoted, as written), or
// empty text when it names none.
std::string CharsetOf(std::string_view contentType);

// NeedsConversion reports whether a body with this Content-Type must go through ToUtf8: it names
// a charset and says nothing of utf-8 / utf8 (any case).
bool NeedsConversion(std::string_view contentType);

// ToUtf8 converts body from charset to UTF-8. The windows-1252 family (which the web also uses
// for latin1 and ascii labels) keeps the five bytes that code page leaves undefined as the code
// points U+0081, U+008D, U+008F, U+0090 and U+009D. A character cut off at the end of the body
// (the body limit can do that) is dropped. An unknown charset or an invalid byte is an error.
Result<std::string> ToUtf8(std::string_view body, std::string_view charset);

}  // namespace platform::crawl
