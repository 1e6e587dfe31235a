// The context every database call takes first. It bounds how long a call may wait for a pooled
// connection (a deadline and/or a stop request). A context without either waits as long as it
// takes, which is what request handlers pass: their calls run to their end even when the client
// has gone away.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

namespace platform::pg {

struct Context {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::stop_token stop;

    // Background never ends.
    static Context Background() { return {}; }
    static Context WithTimeout(std::chrono::steady_clock::duration d) {
        return Context{std::chrono::steady_clock::now() + d, {}};
    }
};

// Error texts for a context that ended while waiting.
inline constexpr const char* kDeadlineExceeded = "context deadline exceeded";
inline constexpr const char* kCanceled = "context canceled";

}  // namespace platform::pg
