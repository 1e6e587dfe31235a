// Waiting on a connection's socket within a context: the one place that turns a context's
// deadline and stop request into poll time-outs.
#pragma once

#include <chrono>
#include <optional>

#include "platform/pg/context.hpp"

namespace platform::pg::detail {

enum class Waited {
    Ready,     // the socket is ready for what was asked
    Deadline,  // the deadline passed first
    Stopped,   // a stop was requested first
    Failed,    // poll itself failed
};

// WaitSocket waits until fd is readable (and, with forWrite, or writable), the context ends, or
// `until` passes (reported as Deadline too).
Waited WaitSocket(int fd, bool forWrite, const Context& ctx,
                  std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);

// Ended reports a context that has already ended: Deadline, Stopped, or Ready when it goes on.
Waited Ended(const Context& ctx);

// WaitError is the error of a wait that did not end Ready: the context's deadline or stop request,
// or a poll that failed.
platform::Error WaitError(Waited w);

// Readable reports, without waiting, whether fd has input or is at end of file or in error.
bool Readable(int fd);

}  // namespace platform::pg::detail
