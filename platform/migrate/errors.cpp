/*
 * Builds the texts for failed migrations. MigrationFailure turns the server's fields into a
 * StatementError, asking PositionToLineColumn where the failure lies, and Text later joins
 * summary, line, statement and cause. Quote and Join are small helpers for messages.
 */
#include "platform/migrate/errors.hpp"

#include "platform/unicode/unicode.hpp"

namespace platform::migrate {

// In "ab\r\ncd" position 5 is the 'd': the LF has character index 2, so the line is 2 and the
// column 5 - 1 - 2 = 2. A multi-byte character counts as one.
LineColumn PositionToLineColumn(std::string_view text, int position) {
    LineColumn out{1, position};
    int chars = 0;         // characters seen, CR LF counted once
    int lastNewline = -1;  // character index of the last LF among them
    for (size_t i = 0; i < text.size() && chars < position;) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;  // the CR of a CR LF pair is not a character of its own
            continue;
        }
        if (text[i] == '\n') {
            ++out.line;
            lastNewline = chars;
        }
        size_t size = unicode::DecodeRune(text, i).size;
        i += size;
        ++chars;
    }
    if (lastNewline >= 0) out.column = position - 1 - lastNewline;
    return out;
}

std::string StatementError::Text() const {
    std::string out = summary.empty() ? cause : summary;
    out += " in line " + std::to_string(line) + ": " + statement;
    if (!summary.empty()) out += " (details: " + cause + ")";
    return out;
}

StatementError MigrationFailure(std::string_view text, const ServerFailure& failure) {
    StatementError error;
    error.statement = std::string(text);
    error.cause = failure.text;
    // Without an answer from the server there is no position, so line stays 0 and the client's
    // text appears only as the cause.
    if (!failure.fromServer) {
        error.summary = "migration failed";
        return error;
    }
    error.summary = "migration failed: " + failure.message;
    if (failure.position > 0) {
        LineColumn at = PositionToLineColumn(text, failure.position);
        error.line = at.line;
        error.summary += " (column " + std::to_string(at.column) + ")";
    }
    if (!failure.detail.empty()) error.summary += ", " + failure.detail;
    return error;
}

std::string Quote(std::string_view text) {
    std::string out;
    unicode::AppendQuoted(out, text);
    return out;
}

std::optional<Error> Join(std::optional<Error> first, std::optional<Error> second) {
    if (!first) return second;
    if (!second) return first;
    // Only the messages are carried into the joined error.
    return Error(first->message + "\n" + second->message);
}

}  // namespace platform::migrate
