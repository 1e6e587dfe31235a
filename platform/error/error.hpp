// The error value that crosses package boundaries. Errors are values, never exceptions: every
// fallible operation returns Result<T>. An error is its message text and a code: the text is what a
// person reads (a wrapping error embeds the cause's text in its own, so the whole chain reads as
// one line), the code is what a caller decides on. The code is set where the error is made and
// kept by Wrap, so no caller ever has to search a message to learn what went wrong.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// Code is the kind of an error, in the terms a caller answers it in.
enum class Code {
    internal,     // a fault of this program or of its setup: nothing a caller can do about it
    not_found,    // the thing asked for is not there (no row, no file)
    deadline,     // the time given to the operation ran out
    canceled,     // someone stopped the operation before its end
    unavailable,  // a service it depends on is out of reach or going away: a later try may work
    invalid,      // the input is malformed or out of range
    conflict,     // the input clashes with what is already there (a duplicate key)
};

// CodeName is the code's name as written in code, for log lines and test reports.
constexpr std::string_view CodeName(Code code) {
    switch (code) {
        case Code::internal:
            return "internal";
        case Code::not_found:
            return "not_found";
        case Code::deadline:
            return "deadline";
        case Code::canceled:
            return "canceled";
        case Code::unavailable:
            return "unavailable";
        case Code::invalid:
            return "invalid";
        case Code::conflict:
            return "conflict";
    }
    return "internal";
}

struct Error {
    std::string message;
    Code code = Code::internal;
    // The SQLSTATE of an error the database server reported (e.g. "42P01"), empty otherwise: the
    // server's own classification, finer than the code, for the few callers that act on it.
    std::string sqlstate;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    Error(Code kind, std::string text) : message(std::move(text)), code(kind) {}

    const std::string& text() const { return message; }
    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Status is the result of an operation that yields nothing but success or an error.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }
inline std::unexpected<Error> Fail(Code code, std::string text) {
    return std::unexpected<Error>(Error(code, std::move(text)));
}

// Wrap prefixes a cause with context: Wrap("failed to render: ", e) -> "failed to render: <e>". The
// result keeps the cause's code and SQLSTATE: context changes what a person reads, not what went
// wrong.
inline Error Wrap(std::string_view prefix, const Error& cause) {
    std::string text;
    text.reserve(prefix.size() + cause.message.size());
    text.append(prefix).append(cause.message);
    Error e(cause.code, std::move(text));
    e.sqlstate = cause.sqlstate;
    return e;
}

// Retext is the cause with its text replaced, for a report that places the cause's text inside its
// own rather than after a prefix ("tx err: <cause>, rb err: <other>"): the kind stays the cause's.
inline Error Retext(const Error& cause, std::string text) {
    Error e = cause;
    e.message = std::move(text);
    return e;
}

// The predicates callers decide on.
inline bool IsNotFound(const Error& e) { return e.code == Code::not_found; }
inline bool IsDeadline(const Error& e) { return e.code == Code::deadline; }
inline bool IsCanceled(const Error& e) { return e.code == Code::canceled; }
inline bool IsUnavailable(const Error& e) { return e.code == Code::unavailable; }
inline bool IsInvalid(const Error& e) { return e.code == Code::invalid; }
inline bool IsConflict(const Error& e) { return e.code == Code::conflict; }

}  // namespace platform
