// Listener: one connection of its own that LISTENs on a channel and hands every notification's
// payload to a callback, on a thread of its own. When the connection drops (a restart, an
// administrator's pg_terminate_backend, the network) it says so through onLost, connects again
// with a growing pause (up to two seconds) and LISTENs again; onListening runs each time the
// LISTEN has been confirmed, so a caller that dropped what it keeps on onLost can trust it again
// from there on: a notification sent after that point is delivered.
//
// The callbacks run on the listener's thread, one at a time; they must not block for long.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/pg/conn.hpp"

namespace platform::pg {

struct ListenerCallbacks {
    std::function<void()> onListening;
    std::function<void(std::string_view payload)> onNotify;
    std::function<void(const platform::Error& why)> onLost;
};

class Listener {
public:
    // Starts the thread at once. `channel` must be a plain identifier (letters, digits, _).
    Listener(ConnParams params, std::string channel, ListenerCallbacks callbacks);
    // Stops the thread and closes the connection.
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Listening tells whether the LISTEN is in force right now.
    bool Listening() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::pg
