// One client connection of the server: reading requests with their limits and time-outs, the hop
// to the worker pool, writing the answers, and refusing what is not served. Asio and Beast are
// seen only here and in server.cpp.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/http/detail/admission.hpp"
#include "platform/http/detail/router.hpp"
#include "platform/http/detail/security_headers.hpp"
#include "platform/http/detail/watchlist.hpp"
#include "platform/http/detail/worker_pool.hpp"
#include "platform/http/detail/write_budget.hpp"
#include "platform/http/server.hpp"

namespace platform::http::detail {

// ServerParts are what every connection shares; they outlive every connection.
struct ServerParts {
    const Config& config;
    const Router& router;
    WorkerPool& workers;
    Watchlist& watchlist;
    InlineHashCache& inlineHashes;
    WriteBudget& budget;
    // Set by a clean stop: a connection ends after the answer it is writing, or at once when idle.
    const std::atomic<bool>& draining;
    // Connections closed unserved because a clean stop began before their first request.
    std::atomic<std::uint64_t>& refusedStopping;
};

// Serve runs the connection until the client leaves, a time-out or a refused request ends it.
// The socket's executor must run one handler at a time (an I/O context of one thread, or a
// strand): the time-outs fire on it.
boost::asio::awaitable<void> Serve(const ServerParts& parts, boost::asio::ip::tcp::socket socket, Admission::Slot slot);

// RefuseAtOnce answers 503 (with Retry-After) to a connection that gets no place and closes it without waiting: only
// what the client has already sent is read (so that closing does not reset the connection under
// the answer), and the descriptor is free when this returns.
void RefuseAtOnce(boost::asio::ip::tcp::socket& socket);

}  // namespace platform::http::detail
