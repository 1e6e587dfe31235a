// The framing checks a request head must pass before its body is read. The parser accepts some
// heads whose framing is ambiguous (a transfer coding it does not apply, a length next to a
// coding, several or no Host lines, continuation lines); a server and a proxy in front of it may
// read such a head differently, so the request is refused instead: 400, connection closed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::http::detail {

// CheckFraming looks at a head the parser accepted, as raw bytes (request line, header lines, the
// blank line) with the version from its request line (10 or 11). It returns the answer's text for
// a head to refuse, nothing for one to serve.
std::optional<std::string> CheckFraming(std::string_view rawHead, unsigned version);

}  // namespace platform::http::detail
