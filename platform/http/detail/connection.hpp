// One client connection of the server: reading requests with their limits and time-outs, the hop
// to the worker pool, writing the answers, and refusing what is not served. Asio and Beast are
// seen only here and in server.cpp.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/http/detail/admission.hpp"
#include "platform/http/detail/router.hpp"
#include "platform/http/detail/security_headers.hpp"
#include "platform/http/detail/watchlist.hpp"
#include "platform/http/detail/worker_pool.hpp"
#include "platform/http/server.hpp"

namespace platform::http::detail {

// ServerParts are what every connection shares; they outlive every connection.
struct ServerParts {
    const Config& config;
    const Router& router;
    WorkerPool& workers;
    Watchlist& watchlist;
    InlineHashCache& inlineHashes;
};

// Serve runs the connection until the client leaves, a time-out or a refused request ends it.
// The socket's executor must be a strand: the time-outs fire on it.
boost::asio::awaitable<void> Serve(const ServerParts& parts, boost::asio::ip::tcp::socket socket, Admission::Slot slot);

// RefuseAtOnce answers 503 to a connection that gets no place and closes it without waiting: only
// what the client has already sent is read (so that closing does not reset the connection under
// the answer), and the descriptor is free when this returns.
void RefuseAtOnce(boost::asio::ip::tcp::socket& socket);

}  // namespace platform::http::detail
