// One COPY ... FROM STDIN in text format on a connection. Rows are gathered in a buffer, and full
// buffers go to a sender thread of this COPY, so the reading thread parses on while the server
// takes the last buffer, and two COPYs fed by one reader do not wait for each other. At most a
// few buffers are in flight (about a megabyte).
#pragma once

#include <libpq-fe.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/error/error.hpp"

namespace showdial::datasets {

class CopyIn {
public:
    // Begin sends the COPY statement and waits for the server to accept data.
    static platform::Result<std::unique_ptr<CopyIn>> Begin(PGconn* conn, std::string_view sql);
    // A CopyIn dropped before End aborts the COPY (its rows are never seen).
    ~CopyIn();
    CopyIn(const CopyIn&) = delete;
    CopyIn& operator=(const CopyIn&) = delete;

    // Buffer is where the caller appends whole rows (each ending in '\n'); Flush hands them to the
    // sender once enough has gathered.
    std::string& Buffer() { return buf_; }
    platform::Status Flush();
    // End sends what is left, finishes the COPY and returns the rows the server took.
    platform::Result<std::int64_t> End();

    explicit CopyIn(PGconn* conn);

private:
    static constexpr std::size_t kFlushAt = 1 << 18;
    static constexpr std::size_t kInFlight = 4;
    void Send();
    platform::Status Hand(std::string block);
    void Stop();

    PGconn* conn_;
    std::string buf_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool closing_ = false;
    std::optional<std::string> error_;  // the sender's failure, reported by the next call
    std::thread sender_;
    bool ended_ = false;
};

// ServerMessage is libpq's last error text on conn, without its trailing line feed.
std::string ServerMessage(PGconn* conn);

}  // namespace showdial::datasets
