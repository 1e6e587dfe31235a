// Small pure helpers of the HTTP layer: splitting a request target, the path form used for route
// matching, query-parameter decoding, HTML escaping of text put into an answer, reason phrases and
// the Date header's format. They hold no state and are tested on their own.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// SplitTarget cuts a raw request target at the first '?': {path, rawQuery}.
struct Target {
    std::string_view path;
    std::string_view rawQuery;
};
Target SplitTarget(std::string_view target);

// NormalizePath gives the form routes are matched on: ASCII letters lower-cased and, while the
// path is longer than "/", trailing slashes removed. No percent-decoding: "/tv%73how" stays.
std::string NormalizePath(std::string_view rawPath);

// DecodeQueryComponent decodes one key or value of a query: "+" is a blank, "%XX" (two hex
// digits) is that byte, and a "%" not followed by two hex digits is kept as it is.
std::string DecodeQueryComponent(std::string_view text);

// QueryValue returns the decoded value of the first parameter whose decoded name is exactly
// `name`; a parameter without "=" has the empty value. Parameters are separated by "&".
std::optional<std::string> QueryValue(std::string_view rawQuery, std::string_view name);

// EscapeHTML writes &, ', <, > and " as entities.
std::string EscapeHTML(std::string_view text);

// ReasonPhrase is the standard phrase of a status code ("Bad Request" for 400), empty for a code
// without one.
std::string_view ReasonPhrase(int status);

// FormatHTTPDate writes the IMF-fixdate form of a Date header: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHTTPDate(std::time_t when);

// EqualFoldASCII compares two texts ignoring the case of ASCII letters only.
bool EqualFoldASCII(std::string_view a, std::string_view b);

}  // namespace platform::http
