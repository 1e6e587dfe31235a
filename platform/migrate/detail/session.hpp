// The runner's own PostgreSQL connection. The runner needs what a pooled executor does not offer:
// a whole migration file sent as one simple-protocol text (several statements, one implicit
// transaction), the server's error fields (message, detail, position) to report where a file
// failed, and a lock statement that is cancelled when its time runs out. So it owns one
// platform::pg connection and talks to it through libpq directly, with untyped text parameters and
// text results; error texts are the ones platform::pg gives.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/migrate/errors.hpp"
#include "platform/pg/conn.hpp"
#include "platform/pg/detail/libpq_fwd.hpp"
#include "platform/pg/result.hpp"

namespace platform::migrate {

using PgResult = pg::ResultPtr;

// A failed statement: the server's fields when it answered, else the client's text.
struct Failure {
    ServerFailure server;
    std::string sqlstate;
};

class Session {
public:
    // Connect opens the connection described by a URL or keyword/value data source.
    static Result<Session> Connect(const std::string& dataSource);

    // Exec runs one statement with text parameters (extended protocol) and returns its result.
    std::expected<PgResult, Failure> Exec(std::string_view sql, const std::vector<std::string>& params = {});

    // ExecSimple sends the whole text with the simple protocol: all its statements run as one
    // implicit transaction, and the last statement's result is returned.
    std::expected<PgResult, Failure> ExecSimple(std::string_view text);

    // ExecBefore is Exec with a deadline: when it passes, the statement is cancelled and the
    // result is nullopt (the statement did not complete). A statement that completes anyway
    // during the cancel counts as completed. When the cancel goes unanswered the connection is
    // closed, and later calls fail.
    std::expected<std::optional<PgResult>, Failure> ExecBefore(std::string_view sql,
                                                               const std::vector<std::string>& params,
                                                               std::chrono::steady_clock::time_point deadline);

    void Close() { conn_.reset(); }

private:
    explicit Session(std::unique_ptr<pg::Conn> conn) : conn_(std::move(conn)) {}
    PGconn* native() const { return conn_ ? conn_->native() : nullptr; }
    std::expected<PgResult, Failure> Finish(PGresult* raw);
    Failure ClientFailure() const;

    std::unique_ptr<pg::Conn> conn_;
};

}  // namespace platform::migrate
