// One COPY ... FROM STDIN in text format on a connection: rows are gathered in a buffer and sent
// in large pieces, so the server parses while the client reads on.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace showdial::datasets {

class CopyIn {
public:
    // Begin sends the COPY statement and waits for the server to accept data.
    static platform::Result<CopyIn> Begin(PGconn* conn, std::string_view sql);
    CopyIn(CopyIn&& other) noexcept : conn_(other.conn_), buf_(std::move(other.buf_)) { other.conn_ = nullptr; }
    CopyIn& operator=(CopyIn&&) = delete;
    // A CopyIn dropped before End aborts the COPY (its rows are never seen).
    ~CopyIn();

    // Buffer is where the caller appends whole rows (each ending in '\n'); Flush sends them once
    // enough has gathered.
    std::string& Buffer() { return buf_; }
    platform::Status Flush(bool force = false);
    // End sends what is left, finishes the COPY and returns the rows the server took.
    platform::Result<std::int64_t> End();

private:
    explicit CopyIn(PGconn* conn) : conn_(conn) { buf_.reserve(kFlushAt + 4096); }
    static constexpr std::size_t kFlushAt = 1 << 18;

    PGconn* conn_;
    std::string buf_;
};

// ServerMessage is libpq's last error text on conn, without its trailing line feed.
std::string ServerMessage(PGconn* conn);

}  // namespace showdial::datasets
