// Server errors. A statement the server refuses fails with the text
// "<SEVERITY>: <message> (SQLSTATE <code>)", e.g.
// `ERROR: relation "nope" does not exist (SQLSTATE 42P01)`; the parts are also available one by one
// for callers that compose their own report (the migration runner reads position and detail).
// Connection failures carry libpq's own text without its trailing line feed.
//
// The error's code comes from the SQLSTATE (CodeOf), which the error also keeps, so callers test
// a kind (IsUndefinedTable) without reading the text; a failure libpq made itself (the
// connection is gone) is unavailable.
#pragma once

#include <string>
#include <string_view>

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

// CodeOf is the code of a server error with this SQLSTATE: a duplicate key or a lost
// serialization race is a conflict, bad data an invalid input, a server shutting down or out of
// connections unavailable, a cancelled statement canceled; anything else is internal.
platform::Code CodeOf(std::string_view sqlstate);

// SQLSTATEs callers act on.
inline constexpr std::string_view kUndefinedTable = "42P01";
inline constexpr std::string_view kUndefinedFunction = "42883";
inline constexpr std::string_view kUndefinedColumn = "42703";
inline constexpr std::string_view kUndefinedObject = "42704";
inline constexpr std::string_view kInvalidSchemaName = "3F000";
inline constexpr std::string_view kUniqueViolation = "23505";

// IsUndefinedTable and IsUndefinedFunction report a statement that names a relation or a
// function the database does not have (a schema not migrated that far).
inline bool IsUndefinedTable(const platform::Error& e) { return e.sqlstate == kUndefinedTable; }
inline bool IsUndefinedFunction(const platform::Error& e) { return e.sqlstate == kUndefinedFunction; }

// IsUndefined reports any object the statement names that the database does not have: a
// relation, function, column, type or schema.
inline bool IsUndefined(const platform::Error& e) {
    return IsUndefinedTable(e) || IsUndefinedFunction(e) || e.sqlstate == kUndefinedColumn ||
           e.sqlstate == kUndefinedObject || e.sqlstate == kInvalidSchemaName;
}

// IsUniqueViolation reports an insert or update that would duplicate a unique key.
inline bool IsUniqueViolation(const platform::Error& e) { return e.sqlstate == kUniqueViolation; }

}  // namespace platform::pg
