/*
 * Streams rows into PostgreSQL through one COPY, with parsing and sending on separate threads. The
 * caller appends to the buffer and calls Flush, which passes large blocks through Hand into a
 * bounded queue; Send takes them out and writes them to the connection. The mutex guards the
 * queue, the closing flag and the error while the sender runs. From Begin until End returns, the
 * connection belongs to this object and must not run other statements.
 */
#include "internal/datasets/copy_in.hpp"

#include <cstdlib>

namespace showdial::datasets {

std::string ServerMessage(PGconn* conn) {
    std::string text = PQerrorMessage(conn);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

platform::Result<std::unique_ptr<CopyIn>> CopyIn::Begin(PGconn* conn, std::string_view sql) {
    PGresult* res = PQexec(conn, std::string(sql).c_str());
    const bool ok = PQresultStatus(res) == PGRES_COPY_IN;
    // The message lives inside the result, so it is copied before PQclear frees it.
    std::string err = ok ? "" : std::string(PQresultErrorMessage(res));
    PQclear(res);
    if (!ok) {
        while (!err.empty() && err.back() == '\n') err.pop_back();
        return platform::Fail("COPY: " + err);
    }
    return std::make_unique<CopyIn>(conn);
}

CopyIn::CopyIn(PGconn* conn) : conn_(conn) {
    // The extra 4096 bytes leave room for the row that crosses the limit, usually without a
    // reallocation.
    buf_.reserve(kFlushAt + 4096);
    sender_ = std::thread([this] { Send(); });
}

CopyIn::~CopyIn() {
    // The sender must be gone before the connection is used here. The error text passed to
    // PQputCopyEnd makes the server fail the COPY, and reading the results to the end frees the
    // connection for its next command.
    Stop();
    if (ended_) return;
    PQputCopyEnd(conn_, "import abandoned");
    while (PGresult* res = PQgetResult(conn_)) PQclear(res);
}

void CopyIn::Stop() {
    if (!sender_.joinable()) return;
    {
        std::lock_guard lock(mu_);
        closing_ = true;
    }
    cv_.notify_all();
    sender_.join();
}

void CopyIn::Send() {
    for (;;) {
        std::string block;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return !queue_.empty() || closing_; });
            // Closing alone does not end the loop: blocks still queued are sent first.
            if (queue_.empty()) return;
            // Only the text is moved out; the emptied slot stays queued until the send is over, so
            // it still counts towards kInFlight. Four blocks of 256 KiB make the limit about 1
            // MiB.
            block = std::move(queue_.front());
        }
        // Sent without the lock, so Hand can queue more blocks while the network is slow.
        const bool sent = PQputCopyData(conn_, block.data(), static_cast<int>(block.size())) == 1;
        std::lock_guard lock(mu_);
        queue_.pop_front();
        if (!sent && !error_) error_ = "COPY: " + ServerMessage(conn_);
        cv_.notify_all();
        if (error_) {
            queue_.clear();
            return;
        }
    }
}

platform::Status CopyIn::Hand(std::string block) {
    std::unique_lock lock(mu_);
    // Waits for room, which slows the parser to the server's pace. The error is part of the
    // condition because a failed sender never makes room again.
    cv_.wait(lock, [&] { return queue_.size() < kInFlight || error_; });
    if (error_) return platform::Fail(*error_);
    queue_.push_back(std::move(block));
    cv_.notify_all();
    return {};
}

platform::Status CopyIn::Flush() {
    if (buf_.size() < kFlushAt) return {};
    std::string block;
    block.reserve(kFlushAt + 4096);
    // The swap leaves buf_ empty with its space already reserved for the next rows.
    block.swap(buf_);
    return Hand(std::move(block));
}

platform::Result<std::int64_t> CopyIn::End() {
    if (!buf_.empty()) {
        if (auto handed = Hand(std::move(buf_)); !handed) return std::unexpected(handed.error());
        buf_.clear();
    }
    // Joining first means every queued block is sent or has failed, and that error_ can be read
    // without the lock.
    Stop();
    ended_ = true;
    if (error_) return platform::Fail(*error_);
    if (PQputCopyEnd(conn_, nullptr) != 1) return platform::Fail("COPY: " + ServerMessage(conn_));
    std::int64_t rows = 0;
    std::string err;
    while (PGresult* res = PQgetResult(conn_)) {
        if (PQresultStatus(res) == PGRES_COMMAND_OK) {
            // PQcmdTuples gives the count as text: after "COPY 1500" it is "1500".
            rows = std::strtoll(PQcmdTuples(res), nullptr, 10);
        } else {
            err = PQresultErrorMessage(res);
        }
        PQclear(res);
    }
    if (!err.empty()) {
        while (!err.empty() && err.back() == '\n') err.pop_back();
        return platform::Fail("COPY: " + err);
    }
    return rows;
}

}  // namespace showdial::datasets
