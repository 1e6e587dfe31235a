// An SMTP client that delivers one message: greeting, EHLO (HELO as fallback), STARTTLS when the
// server offers it, PLAIN authentication, MAIL, RCPT, DATA and QUIT. The connection is closed on
// every way out; QUIT is sent only on success and where an authentication failure calls for it.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace platform::smtp {

// PlainAuth is bound to one host: the client refuses to send the password to any other server
// name, and refuses it in the clear unless the server is on this machine.
struct PlainAuth {
    std::string identity;
    std::string username;
    std::string password;
    std::string host;
};

// Limits bound each wait on the server. RFC 5321 suggests minutes for replies and ten minutes for
// the end of data; a connection attempt gets 30 seconds.
struct Limits {
    std::chrono::milliseconds connect = std::chrono::seconds(30);
    std::chrono::milliseconds reply = std::chrono::minutes(5);
    std::chrono::milliseconds dataEnd = std::chrono::minutes(10);
};

// SendMail delivers message to the server at address ("host:port", "[::1]:25"), from the envelope
// sender `from` to every recipient in order. auth may be null: then no authentication is tried.
platform::Status SendMail(std::string_view address, const PlainAuth* auth, std::string_view from,
                          std::span<const std::string> to, std::string_view message, const Limits& limits = {});

// SplitHostPort splits "host:port" and "[v6]:port"; it fails when there is no port separator.
platform::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);

}  // namespace platform::smtp
