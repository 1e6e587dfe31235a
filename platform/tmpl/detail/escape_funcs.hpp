// The escaping functions of HTML mode, on plain text. The escaper appends them (under the names in
// escape.cpp) to the pipeline of each action; each takes the text of the value and returns text
// that cannot leave the context it is written into. Filters replace a value they cannot make safe
// with "ZgotmplZ", a token that is inert everywhere and easy to search for.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace platform::tmpl::esc {

inline constexpr std::string_view kFilterFailsafe = "ZgotmplZ";

// HTML text, RCDATA and quoted attribute values: & < > " ' become references, NUL becomes U+FFFD.
std::string EscapeHtml(std::string_view s);
// An unquoted attribute value: as EscapeHtml, and also blanks, "=", "`" and the other characters
// that would end the value; an empty value becomes ZgotmplZ so that it cannot join the next
// attribute.
std::string EscapeHtmlNospace(std::string_view s);

// IsSafeUrl: the URL has no scheme, or one of http, https and mailto.
bool IsSafeUrl(std::string_view s);
// FilterUrl returns `s`, or "#ZgotmplZ" when its scheme is not allowed.
std::string FilterUrl(std::string_view s);
// NormalizeUrl percent-encodes the bytes that may not stand in a URL, keeping the URL's
// structure (reserved characters and existing %XX escapes).
std::string NormalizeUrl(std::string_view s);
// EscapeUrl percent-encodes everything but unreserved characters: a value inside a query.
std::string EscapeUrl(std::string_view s);
// FilterSrcset filters and normalizes each "url descriptor" candidate of a srcset list.
std::string FilterSrcset(std::string_view s);

// JsValue writes a JSON value as a JavaScript literal: JSON text with <, >, &, U+2028 and U+2029
// escaped, padded with blanks where it could otherwise join a neighbouring word.
std::string JsValue(const nlohmann::json& j);
// EscapeJsString escapes text to stand inside a quoted JavaScript string (or, with
// `template_literal`, inside a `...` literal, where "$" and braces are escaped as well).
std::string EscapeJsString(std::string_view s, bool template_literal = false);
// EscapeJsRegexp escapes text to match itself inside a /.../ literal.
std::string EscapeJsRegexp(std::string_view s);

// FilterCssValue passes only values that cannot leave a CSS value (no quotes, brackets, comment
// or escape characters, no "expression" or "mozbinding"); anything else becomes ZgotmplZ.
std::string FilterCssValue(std::string_view s);
// EscapeCss escapes text to stand inside a CSS string or url().
std::string EscapeCss(std::string_view s);

}  // namespace platform::tmpl::esc
