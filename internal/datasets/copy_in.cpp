#include "internal/datasets/copy_in.hpp"

#include <cstdlib>

namespace showdial::datasets {

std::string ServerMessage(PGconn* conn) {
    std::string text = PQerrorMessage(conn);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

platform::Result<CopyIn> CopyIn::Begin(PGconn* conn, std::string_view sql) {
    PGresult* res = PQexec(conn, std::string(sql).c_str());
    const bool ok = PQresultStatus(res) == PGRES_COPY_IN;
    std::string err = ok ? "" : std::string(PQresultErrorMessage(res));
    PQclear(res);
    if (!ok) {
        while (!err.empty() && err.back() == '\n') err.pop_back();
        return platform::Fail("COPY: " + err);
    }
    return CopyIn(conn);
}

CopyIn::~CopyIn() {
    if (!conn_) return;
    PQputCopyEnd(conn_, "import abandoned");
    while (PGresult* res = PQgetResult(conn_)) PQclear(res);
}

platform::Status CopyIn::Flush(bool force) {
    if (buf_.empty() || (!force && buf_.size() < kFlushAt)) return {};
    if (PQputCopyData(conn_, buf_.data(), static_cast<int>(buf_.size())) != 1) {
        return platform::Fail("COPY: " + ServerMessage(conn_));
    }
    buf_.clear();
    return {};
}

platform::Result<std::int64_t> CopyIn::End() {
    if (auto flushed = Flush(true); !flushed) return std::unexpected(flushed.error());
    PGconn* conn = conn_;
    conn_ = nullptr;
    if (PQputCopyEnd(conn, nullptr) != 1) return platform::Fail("COPY: " + ServerMessage(conn));
    std::int64_t rows = 0;
    std::string err;
    while (PGresult* res = PQgetResult(conn)) {
        if (PQresultStatus(res) == PGRES_COMMAND_OK) {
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
