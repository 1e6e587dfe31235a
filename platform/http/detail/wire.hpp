// The bytes of a response head. Kept apart from the socket code so the exact header set can be
// tested: a status line, the headers the handler set, then Content-Type (the default one when the
// handler set none), X-Content-Type-Options: nosniff (unless set), Content-Length, Date and, when
// the connection state needs saying,
// Connection. There is never a Server header.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/context.hpp"

namespace platform::http::detail {

enum class ConnectionHeader { None, KeepAlive, Close };

// SerializeHead writes the status line and headers of `response`, ending with the blank line.
// Content-Length is the size of the body even when the body is not sent (HEAD).
std::string SerializeHead(const Response& response, std::string_view date, ConnectionHeader connection);

}  // namespace platform::http::detail
