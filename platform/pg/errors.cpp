/*
 * Turns what libpq reports about a failure into a platform::Error. ErrorOf takes the first source
 * that has something to say: the result's fields, read by ServerErrorOf and classed by CodeOf,
 * then the result's own text, then the connection's. Only an error from the fields keeps a
 * SQLSTATE.
 */
#include "platform/pg/errors.hpp"

#include <libpq-fe.h>

#include <cstdlib>

namespace platform::pg {

namespace {

// libpq returns null for a field the server did not send; it reads as empty here.
std::string Field(const PGresult* res, int code) {
    const char* v = PQresultErrorField(res, code);
    return v ? std::string(v) : std::string();
}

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
    // The first form is never translated; the localized one stands in when the server does not
    // send it.
    if (e.severity.empty()) e.severity = Field(res, PG_DIAG_SEVERITY);
    e.code = Field(res, PG_DIAG_SQLSTATE);
    e.message = Field(res, PG_DIAG_MESSAGE_PRIMARY);
    e.detail = Field(res, PG_DIAG_MESSAGE_DETAIL);
    e.hint = Field(res, PG_DIAG_MESSAGE_HINT);
    const std::string pos = Field(res, PG_DIAG_STATEMENT_POSITION);
    e.position = pos.empty() ? 0 : std::atoi(pos.c_str());
    return e;
}

platform::Code CodeOf(std::string_view sqlstate) {
    using platform::Code;
    if (sqlstate.size() != 5) return Code::internal;
    const std::string_view cls = sqlstate.substr(0, 2);
    // Must come before the class test below: 23505 begins with 23 and would otherwise be invalid.
    if (sqlstate == kUniqueViolation || sqlstate == "40001" || sqlstate == "40P01") return Code::conflict;
    if (cls == "22" || cls == "23") return Code::invalid;  // data exception, other integrity violations
    // Class 57 is not taken whole, since 57014 belongs to it and means a cancelled statement.
    if (cls == "08" || cls == "53" || sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03") {
        return Code::unavailable;  // connection exception, insufficient resources, shutdown
    }
    if (sqlstate == "57014") return Code::canceled;  // query_canceled
    return Code::internal;
}

platform::Error ErrorOf(const PGresult* res, const PGconn* conn) {
    if (res) {
        ServerError e = ServerErrorOf(res);
        // A result made by libpq itself (lost connection, protocol trouble) has no SQLSTATE.
        if (!e.code.empty() && !e.message.empty()) {
            platform::Error out(CodeOf(e.code), e.severity + ": " + e.message + " (SQLSTATE " + e.code + ")");
            out.sqlstate = std::move(e.code);
            return out;
        }
        std::string text = Trimmed(PQresultErrorMessage(res));
        if (!text.empty()) return platform::Error(platform::Code::unavailable, std::move(text));
    }
    std::string text = Trimmed(conn ? PQerrorMessage(conn) : nullptr);
    // Reached with a null conn too, as Trimmed turns null into an empty text.
    if (text.empty()) return platform::Error("unknown database error");
    return platform::Error(platform::Code::unavailable, std::move(text));
}

}  // namespace platform::pg
