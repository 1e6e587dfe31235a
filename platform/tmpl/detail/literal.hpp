// Decoding of the literals an action may hold: quoted and raw strings, character constants and
// numbers, with the escapes and number forms of the language's Go origin.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace platform::tmpl {

// UnquoteString decodes "..." (with escapes) or `...` (raw; carriage returns dropped).
platform::Result<std::string> UnquoteString(std::string_view quoted);
// UnquoteChar decodes '...' to its code point.
platform::Result<std::int64_t> UnquoteChar(std::string_view quoted);
// ParseNumber reads an integer (decimal, 0x, 0o, 0b, leading-0 octal, "_" separators) as a JSON
// integer, or a float (with ".", an exponent, or a hex mantissa with "p") as a JSON float.
platform::Result<nlohmann::json> ParseNumber(std::string_view text);
// DecodeUtf8 reads the code point at s[i] and advances i; an invalid byte yields -1 and advances 1.
std::int32_t DecodeUtf8(std::string_view s, size_t& i);
// IsPrintable tells whether a code point is shown as itself by %q and js (letters, marks, symbols,
// punctuation and the ASCII space); control, format and separator characters are not. The
// Unicode tables are approximated by the ranges that matter in practice.
bool IsPrintable(std::int32_t cp);

}  // namespace platform::tmpl
