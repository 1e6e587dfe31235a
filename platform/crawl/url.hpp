// URL handling for the crawler: parse a URL text into the parts the crawl decides on (scheme and
// the host exactly as written, port included), and the path-segment percent-encoding that page
// templates use for identifiers.
#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace platform::crawl {

struct ParsedUrl {
    std::string url;     // the text handed to the HTTP client (scheme added when it was missing)
    std::string scheme;  // lower case, "http" or "https"
    std::string host;    // host as written (case kept), with its ":port" or bare ":" when it has one
};

// ParseUrl parses text with curl's URL parser. A text without a scheme gets "http://" ("http:"
// before "//host"). Only http and https are accepted: anything else is an error, so the client is
// never pointed elsewhere.
Result<ParsedUrl> ParseUrl(std::string_view text);

// EscapePathSegment writes every byte other than an ASCII letter, digit, '-', '.', '_' or '~' as
// '%' and two upper-case hexadecimal digits.
std::string EscapePathSegment(std::string_view text);

}  // namespace platform::crawl
