// The pieces of SMTP that need no socket: reading a reply, the EHLO extension list, the data
// transparency rules and the PLAIN credentials. Kept apart from the exchange so they can be tested
// byte for byte.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace platform::smtp {

struct Reply {
    int code = 0;
    std::string text;  // the lines' texts after the code, joined by "\n"

    // The error form of an unexpected reply: "550 mailbox unavailable".
    std::string ErrorText() const;
};

// ReplyParser collects the lines of one reply ("250-first", "250 last"). Feed lines without their
// line end; Done() turns true on the last line.
class ReplyParser {
public:
    platform::Status Feed(std::string_view line);
    bool Done() const { return done_; }
    const Reply& Get() const { return reply_; }

private:
    Reply reply_;
    bool started_ = false;
    bool done_ = false;
};

// Extensions maps the upper-cased keyword of each EHLO reply line after the first to its
// parameters ("AUTH" -> "PLAIN LOGIN").
using Extensions = std::map<std::string, std::string, std::less<>>;
Extensions ParseExtensions(const Reply& ehlo);

// DotStuff applies the DATA transparency rules: bare LF becomes CR LF, a line starting with "." gets
// another ".", a final CR LF is added when missing, and the closing ".\r\n" is appended.
std::string DotStuff(std::string_view message);

// PlainResponse is the Base64 of identity NUL user NUL password.
std::string PlainResponse(std::string_view identity, std::string_view user, std::string_view password);

std::string Base64(std::string_view bytes);

// HasCrOrLf reports a CR or LF, which no SMTP command argument may hold.
inline bool HasCrOrLf(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace platform::smtp
