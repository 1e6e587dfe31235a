/*
 * Waits on a socket with poll, in a loop that works out its time-out afresh on each pass, so
 * neither a signal nor a short slice ends the wait early. WaitSocket and Ended both test the stop
 * request before the deadline, so a context where both have come reports Stopped. WaitError then
 * turns the outcome into the error to return.
 */
#include "platform/pg/detail/wait.hpp"

#include <poll.h>

#include <cerrno>

namespace platform::pg::detail {

namespace {

// A stop request cannot wake poll, so a stoppable wait polls in slices this long.
constexpr std::chrono::milliseconds kStopSlice{50};

}  // namespace

Waited Ended(const Context& ctx) {
    if (ctx.stop.stop_requested()) return Waited::Stopped;
    if (ctx.deadline && std::chrono::steady_clock::now() >= *ctx.deadline) return Waited::Deadline;
    return Waited::Ready;
}

Waited WaitSocket(int fd, bool forWrite, const Context& ctx,
                  std::optional<std::chrono::steady_clock::time_point> until) {
    std::optional<std::chrono::steady_clock::time_point> end = ctx.deadline;
    // The earlier limit wins: with the deadline 5 s away and until 250 ms away, the wait ends
    // after 250 ms.
    if (until && (!end || *until < *end)) end = until;
    for (;;) {
        if (ctx.stop.stop_requested()) return Waited::Stopped;
        int timeout = -1;
        if (end) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= *end) return Waited::Deadline;
            // Round up, so the wait never ends just before the deadline and spins.
            timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*end - now).count());
        }
        if (ctx.stop.stop_possible() && (timeout < 0 || timeout > kStopSlice.count())) {
            timeout = static_cast<int>(kStopSlice.count());
        }
        pollfd p{fd, static_cast<short>(POLLIN | (forWrite ? POLLOUT : 0)), 0};
        const int n = poll(&p, 1, timeout);
        if (n > 0) return Waited::Ready;
        // EINTR and an elapsed slice go round again, where the stop and the end are tested anew.
        if (n < 0 && errno != EINTR) return Waited::Failed;
    }
}

platform::Error WaitError(Waited w) {
    switch (w) {
        case Waited::Deadline:
            return DeadlineExceeded();
        case Waited::Stopped:
            return Canceled();
        default:
            return platform::Error(platform::Code::unavailable, "cannot wait for the database connection");
    }
}

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}

}  // namespace platform::pg::detail
