#include "platform/migrate/detail/session.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/log/log.hpp"

namespace platform::migrate {
namespace {

// Notices ("relation already exists, skipping") would otherwise go to standard error, where only
// log lines belong: they are dropped. A WARNING is a migration's report of what it changed beyond
// the schema (rows it mended): it becomes a WARN log line.
void LogWarnings(void*, const PGresult* res) {
    const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity == nullptr || std::string_view(severity) != "WARNING") return;
    const char* message = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    platform::log::Warn("migration warning", {{"message", message != nullptr ? message : ""}});
}

struct ParamArrays {
    std::vector<const char*> values;
    explicit ParamArrays(const std::vector<std::string>& params) {
        for (const auto& p : params) values.push_back(p.c_str());
    }
};

}  // namespace

Result<Session> Session::Connect(const std::string& dataSource) {
    auto conn = pg::Conn::Connect(pg::Context::Background(), dataSource);
    if (!conn) return std::unexpected(conn.error());
    PQsetNoticeReceiver((*conn)->native(), LogWarnings, nullptr);
    return Session(std::move(*conn));
}

Failure Session::ClientFailure() const {
    Failure f;
    f.server.text = conn_ ? pg::ErrorOf(nullptr, native()).message : "connection closed";
    return f;
}

std::expected<PgResult, Failure> Session::Finish(PGresult* raw) {
    PgResult res(raw);
    if (!res) return std::unexpected(ClientFailure());
    ExecStatusType status = PQresultStatus(res.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) return res;
    pg::ServerError fields = pg::ServerErrorOf(res.get());
    Failure f;
    f.sqlstate = fields.code;
    f.server.text = pg::ErrorOf(res.get(), native()).message;
    // A failure that libpq made up itself (lost connection) carries no SQLSTATE.
    f.server.fromServer = !fields.code.empty() && !fields.message.empty();
    if (f.server.fromServer) {
        f.server.message = fields.message;
        f.server.detail = fields.detail;
        f.server.position = fields.position;
    }
    return std::unexpected(f);
}

std::expected<PgResult, Failure> Session::Exec(std::string_view sql, const std::vector<std::string>& params) {
    if (!conn_) return std::unexpected(ClientFailure());
    ParamArrays p(params);
    std::string text(sql);
    return Finish(PQexecParams(native(), text.c_str(), static_cast<int>(params.size()), nullptr, p.values.data(),
                               nullptr, nullptr, 0));
}

std::expected<PgResult, Failure> Session::ExecSimple(std::string_view text) {
    if (!conn_) return std::unexpected(ClientFailure());
    std::string copy(text);
    return Finish(PQexec(native(), copy.c_str()));
}

std::expected<std::optional<PgResult>, Failure> Session::ExecBefore(std::string_view sql,
                                                                    const std::vector<std::string>& params,
                                                                    std::chrono::steady_clock::time_point deadline) {
    if (!conn_) return std::unexpected(ClientFailure());
    PGconn* c = native();
    ParamArrays p(params);
    std::string text(sql);
    if (PQsendQueryParams(c, text.c_str(), static_cast<int>(params.size()), nullptr, p.values.data(), nullptr, nullptr,
                          0) == 0) {
        return std::unexpected(ClientFailure());
    }
    // After the deadline the statement is cancelled; if the server does not answer the cancel
    // within a grace period, the connection is dropped, which ends the statement (and any lock it
    // got) on the server's side.
    constexpr auto kCancelGrace = std::chrono::seconds(5);
    bool cancelled = false;
    while (PQisBusy(c)) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline && !cancelled) {
            std::unique_ptr<PGcancel, decltype(&PQfreeCancel)> cancel(PQgetCancel(c), &PQfreeCancel);
            char message[256];
            if (cancel) PQcancel(cancel.get(), message, sizeof message);
            cancelled = true;
        }
        auto until = cancelled ? deadline + kCancelGrace : deadline;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        if (cancelled && left <= 0) {
            conn_.reset();
            return std::optional<PgResult>();
        }
        pollfd fd{PQsocket(c), POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(std::max<long long>(left, 1))) < 0 && errno != EINTR) {
            return std::unexpected(ClientFailure());
        }
        if (PQconsumeInput(c) == 0) return std::unexpected(ClientFailure());
    }
    // Read every result of the statement so the connection is ready for the next one.
    PGresult* last = nullptr;
    while (PGresult* r = PQgetResult(c)) {
        if (last != nullptr) PQclear(last);
        last = r;
    }
    if (cancelled && last != nullptr && PQresultStatus(last) == PGRES_FATAL_ERROR) {
        const char* state = PQresultErrorField(last, PG_DIAG_SQLSTATE);
        if (state != nullptr && std::string_view(state) == "57014") {  // query_canceled
            PQclear(last);
            return std::optional<PgResult>();
        }
    }
    auto res = Finish(last);
    if (!res) return std::unexpected(res.error());
    return std::optional<PgResult>(std::move(*res));
}

}  // namespace platform::migrate
