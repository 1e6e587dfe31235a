/*
 * Turns libpq failures into the program's error values. ServerErrorOf copies the diagnostic fields
 * of a result, and ErrorOf builds one line of text from the best source at hand: those fields,
 * then the result's own message, then the connection's.
 */
#include "platform/pg/errors.hpp"

#include <libpq-fe.h>

#include <cstdlib>

namespace platform::pg {

namespace {

// libpq returns null for a field the report lacks; here that becomes an empty string.
std::string Field(const PGresult* res, int code) {
    const char* v = PQresultErrorField(res, code);
    return v ? std::string(v) : std::string();
}

// libpq ends its messages with a newline, which would break up a longer error text. Null gives an
// empty string.
std::string Trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

ServerError ServerErrorOf(const PGresult* res) {
    ServerError e;
    if (!res) return e;
    e.severity = Field(res, PG_DIAG_SEVERITY_NONLOCALIZED);
    // The fallback may be translated into the server's language.
    if (e.severity.empty()) e.severity = Field(res, PG_DIAG_SEVERITY);
    e.code = Field(res, PG_DIAG_SQLSTATE);
    e.message = Field(res, PG_DIAG_MESSAGE_PRIMARY);
    e.detail = Field(res, PG_DIAG_MESSAGE_DETAIL);
    e.hint = Field(res, PG_DIAG_MESSAGE_HINT);
    const std::string pos = Field(res, PG_DIAG_STATEMENT_POSITION);
    // Positions count from 1, so 0 is free to mean that none was given.
    e.position = pos.empty() ? 0 : std::atoi(pos.c_str());
    return e;
}

platform::Error ErrorOf(const PGresult* res, const PGconn* conn) {
    if (res) {
        ServerError e = ServerErrorOf(res);
        // A result made by libpq itself (lost connection, protocol trouble) has no SQLSTATE.
        if (!e.code.empty() && !e.message.empty()) {
            // Gives, for example, "ERROR: division by zero (SQLSTATE 22012)".
            return platform::Error(e.severity + ": " + e.message + " (SQLSTATE " + e.code + ")");
        }
        std::string text = Trimmed(PQresultErrorMessage(res));
        if (!text.empty()) return platform::Error(std::move(text));
    }
    std::string text = Trimmed(conn ? PQerrorMessage(conn) : nullptr);
    if (text.empty()) text = "unknown database error";
    return platform::Error(std::move(text));
}

}  // namespace platform::pg
