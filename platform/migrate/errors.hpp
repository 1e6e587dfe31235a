// The runner's error texts. A database failure carries the statement that failed, so that a failed
// migration file is logged with its whole text:
//
//   migration failed: syntax error at or near "TABLEX" (column 8) in line 3: <file text> (details: <cause>)
//
// Line and column come from the character position that the server reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace platform::migrate {

struct LineColumn {
    int line = 0;
    int column = 0;
};

// PositionToLineColumn maps the server's 1-based character position p in text to a line and
// column. CR LF counts as one LF. line = 1 + LFs among the first p characters; column = p - 1 -
// the index of the last of those LFs, or p when there is none.
LineColumn PositionToLineColumn(std::string_view text, int position);

// What the runner knows about a failed statement from the server's answer.
struct ServerFailure {
    std::string text;  // the client's full error text, used as the cause
    bool fromServer = false;
    std::string message;  // primary message
    std::string detail;
    int position = 0;  // 0 when the server gave none
};

// A failure that carries its statement. Printed as "%v in line %v: %s (details: %v)" (summary,
// line, statement, cause) when there is a summary, else "%v in line %v: %s" (cause, line,
// statement).
struct StatementError {
    std::string summary;
    int line = 0;
    std::string statement;
    std::string cause;

    std::string Text() const;
    Error ToError() const { return Error(Text()); }
};

// MigrationFailure sums up a failed migration file: "migration failed: <message>", with
// " (column N)" when the server gave a position and ", <detail>" when it gave a detail; a failure
// that did not come from the server reads "migration failed".
StatementError MigrationFailure(std::string_view text, const ServerFailure& failure);

// Quote writes text in double quotes with backslash escapes (the %q of the message formats).
std::string Quote(std::string_view text);

// Join puts two errors one per line; either may be absent.
std::optional<Error> Join(std::optional<Error> first, std::optional<Error> second);

}  // namespace platform::migrate
