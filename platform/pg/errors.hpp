// Server errors. A statement the server refuses fails with the text
// "<SEVERITY>: <message> (SQLSTATE <code>)", e.g.
// `ERROR: relation "nope" does not exist (SQLSTATE 42P01)`; the parts are also available one by one
// for callers that compose their own report (the migration runner reads position and detail).
// Connection failures carry libpq's own text without its trailing line feed.
#pragma once

#include <string>

#include "platform/error/error.hpp"
#include "platform/pg/detail/libpq_fwd.hpp"

namespace platform::pg {

struct ServerError {
    std::string severity;  // "ERROR", "FATAL", ...
    std::string code;      // SQLSTATE, e.g. "42P01"
    std::string message;   // primary message
    std::string detail;    // may be empty
    std::string hint;      // may be empty
    int position = 0;      // 1-based character position in the statement text, 0 when not given
};

// ServerErrorOf reads the fields of a failed result.
ServerError ServerErrorOf(const PGresult* res);

// ErrorOf turns a failed result (or, when res is null, the connection's state) into an Error.
platform::Error ErrorOf(const PGresult* res, const PGconn* conn);

}  // namespace platform::pg
