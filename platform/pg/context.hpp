// The context every database call takes first. It bounds a call in time (a deadline) and lets
// another thread end it (a stop request); a context without either lets the call run to its end.
//
// Both bound the whole call: the wait for a pooled connection, the connect, and each statement.
// A statement still running when the deadline passes is cancelled on the server and the call fails
// with "context deadline exceeded" (a stop request: "context canceled"); the connection is kept
// when the server confirms the cancel in time, else closed.
//
// A context marked Idempotent says that its statements only read (outside a transaction): when
// such a statement fails because its pooled connection broke under it (the server restarted,
// the network dropped it), the pool runs it once more on another, checked connection.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

#include "platform/error/error.hpp"

namespace platform::pg {

struct Context {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::stop_token stop;
    bool idempotent = false;

    // Background never ends.
    static Context Background() { return {}; }
    static Context WithTimeout(std::chrono::steady_clock::duration d) {
        return Context{std::chrono::steady_clock::now() + d, {}};
    }
    // Idempotent is this context, marked as only reading.
    Context Idempotent() const {
        Context c = *this;
        c.idempotent = true;
        return c;
    }
};

// Error texts for a context that ended.
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";
inline constexpr const char* kCanceled = "context canceled";

// The errors of a context that ended, with their codes.
inline platform::Error DeadlineExceeded() { return platform::Error(platform::Code::deadline, kDeadlineExceeded); }
inline platform::Error Canceled() { return platform::Error(platform::Code::canceled, kCanceled); }

// IsDeadlineExceeded reports an error that a context's deadline caused, also when a caller wrapped
// it ("get show: context deadline exceeded"): callers answer it as "try again later".
inline bool IsDeadlineExceeded(const platform::Error& e) { return platform::IsDeadline(e); }

}  // namespace platform::pg
