#include "platform/migrate/session.hpp"

#include <poll.h>

#include <cerrno>
#include <cstdlib>

namespace platform::migrate {
namespace {

std::string TrimRight(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string Field(const PGresult* res, int code) {
    const char* value = PQresultErrorField(res, code);
    return value == nullptr ? std::string() : std::string(value);
}

// Notices ("relation already exists, skipping") would otherwise go to standard error, where only
// log lines belong.
void IgnoreNotice(void*, const char*) {}

struct ParamArrays {
    std::vector<const char*> values;
    explicit ParamArrays(const std::vector<std::string>& params) {
        for (const auto& p : params) values.push_back(p.c_str());
    }
};

}  // namespace

Result<Session> Session::Connect(const std::string& conninfo) {
    PGconn* raw = PQconnectdb(conninfo.c_str());
    if (raw == nullptr) return Fail("out of memory allocating a connection");
    Session session(raw);
    if (PQstatus(raw) != CONNECTION_OK) return Fail(TrimRight(PQerrorMessage(raw)));
    PQsetNoticeProcessor(raw, IgnoreNotice, nullptr);
    return session;
}

Failure Session::ClientFailure() const {
    Failure f;
    f.server.text = conn_ ? TrimRight(PQerrorMessage(conn_.get())) : "connection closed";
    if (f.server.text.empty()) f.server.text = "connection lost";
    return f;
}

std::expected<PgResult, Failure> Session::Finish(PGresult* raw) {
    PgResult res(raw);
    if (!res) return std::unexpected(ClientFailure());
    // A simple-protocol text can leave further results queued; the last one decides.
    ExecStatusType status = PQresultStatus(res.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) return res;
    Failure f;
    f.sqlstate = Field(res.get(), PG_DIAG_SQLSTATE);
    f.server.message = Field(res.get(), PG_DIAG_MESSAGE_PRIMARY);
    if (f.sqlstate.empty() || f.server.message.empty()) {
        f.server.text = TrimRight(PQresultErrorMessage(res.get()));
        if (f.server.text.empty()) f.server.text = TrimRight(PQerrorMessage(conn_.get()));
        return std::unexpected(f);
    }
    f.server.fromServer = true;
    f.server.detail = Field(res.get(), PG_DIAG_MESSAGE_DETAIL);
    f.server.position = std::atoi(Field(res.get(), PG_DIAG_STATEMENT_POSITION).c_str());
    std::string severity = Field(res.get(), PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity.empty()) severity = Field(res.get(), PG_DIAG_SEVERITY);
    f.server.text = severity + ": " + f.server.message + " (SQLSTATE " + f.sqlstate + ")";
    return std::unexpected(f);
}

std::expected<PgResult, Failure> Session::Exec(std::string_view sql, const std::vector<std::string>& params) {
    if (!conn_) return std::unexpected(ClientFailure());
    ParamArrays p(params);
    std::string text(sql);
    return Finish(PQexecParams(conn_.get(), text.c_str(), static_cast<int>(params.size()), nullptr, p.values.data(),
                               nullptr, nullptr, 0));
}

std::expected<PgResult, Failure> Session::ExecSimple(std::string_view text) {
    if (!conn_) return std::unexpected(ClientFailure());
    std::string copy(text);
    return Finish(PQexec(conn_.get(), copy.c_str()));
}

std::expected<std::optional<PgResult>, Failure> Session::ExecBefore(std::string_view sql,
                                                                    const std::vector<std::string>& params,
                                                                    std::chrono::steady_clock::time_point deadline) {
    if (!conn_) return std::unexpected(ClientFailure());
    PGconn* c = conn_.get();
    ParamArrays p(params);
    std::string text(sql);
    if (PQsendQueryParams(c, text.c_str(), static_cast<int>(params.size()), nullptr, p.values.data(), nullptr,
                          nullptr, 0) == 0) {
        return std::unexpected(ClientFailure());
    }
    bool cancelled = false;
    while (PQisBusy(c)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !cancelled) {
            std::unique_ptr<PGcancel, decltype(&PQfreeCancel)> cancel(PQgetCancel(c), &PQfreeCancel);
            char message[256];
            if (cancel) PQcancel(cancel.get(), message, sizeof message);
            cancelled = true;
        }
        pollfd fd{PQsocket(c), POLLIN, 0};
        int wait = cancelled ? -1 : static_cast<int>(std::max<long long>(left.count(), 1));
        if (poll(&fd, 1, wait) < 0 && errno != EINTR) return std::unexpected(ClientFailure());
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
