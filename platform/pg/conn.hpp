// One PostgreSQL connection over libpq, owned for its whole life (closed in the destructor). It is
// an executor of its own (DBTX) and keeps the cache of prepared statements for its session. A
// connection is used by one thread at a time; the pool hands each one to a single borrower.
//
// Every call waits on the socket itself (the connection is in non-blocking mode), so a context's
// deadline bounds the connect and each statement: past it, a running statement is cancelled on
// the server (see context.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/pg/dbtx.hpp"
#include "platform/pg/detail/libpq_fwd.hpp"
#include "platform/pg/detail/wait.hpp"
#include "platform/pg/errors.hpp"

namespace platform::pg {

class Tx;

// ConnParams are libpq keyword/value pairs (host, port, dbname, user, password, ...).
using ConnParams = std::vector<std::pair<std::string, std::string>>;

class Conn final : public DBTX {
public:
    // Connect opens a connection with the given parameters. It ends at the context's deadline or
    // after the parameters' connect_timeout (seconds), whichever comes first.
    static platform::Result<std::unique_ptr<Conn>> Connect(const Context& ctx, const ConnParams& params);
    // Connect over a data source in URL or keyword/value form. Keys libpq does not know (pool
    // settings included: only Pool reads those) are sent to the server as run-time settings, which
    // it refuses when it does not know them either. Error texts never hold the password.
    static platform::Result<std::unique_ptr<Conn>> Connect(const Context& ctx, std::string_view dataSource);

    ~Conn() override;
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Run executes one statement (prepared once per session) and gives its whole result; the
    // DBTX calls are built on it.
    platform::Result<ResultPtr> Run(const Context& ctx, std::string_view sql, std::span<const Arg> args);

    platform::Result<CommandTag> ExecArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) override;
    platform::Result<Rows> QueryArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) override;
    Row QueryRowArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) override;
    BatchResults SendBatch(const Context& ctx, const Batch& batch) override;

    // ExecSimple sends sql as one text over the simple-query protocol, without parameters and
    // unprepared: the text may hold several statements, which the server runs as one implicit
    // transaction. When it fails and details is given, the server's fields are copied there.
    platform::Result<CommandTag> ExecSimple(const Context& ctx, std::string_view sql, ServerError* details = nullptr);

    // Ping runs a statement that is only the comment "-- ping".
    platform::Status Ping(const Context& ctx);

    // Begin starts a transaction with the server's default options on this connection. The
    // connection must outlive the Tx.
    platform::Result<std::unique_ptr<Tx>> Begin(const Context& ctx);

    // Broken reports a connection that can no longer be used (lost, left inside a transaction
    // block or pipeline, or abandoned in the middle of a statement). The pool closes such a
    // connection instead of reusing it.
    bool Broken() const;
    // Lost reports a connection whose link to the server is gone.
    bool Lost() const;
    // Alive checks, without waiting, that an idle connection is still linked to its server: it
    // reads what the server sent meanwhile, and a server that ended the session (a restart, an
    // administrator's terminate) has closed the socket after a last message.
    bool Alive();

    // native is the libpq handle, for code that needs libpq directly. Statements prepared behind
    // this object's back are not known to its cache; do not DEALLOCATE the cache's statements.
    PGconn* native() { return conn_; }

    // Pool bookkeeping.
    std::chrono::steady_clock::time_point CreatedAt() const { return created_; }
    std::chrono::steady_clock::time_point ExpiresAt() const { return expires_; }
    void SetExpiresAt(std::chrono::steady_clock::time_point t) { expires_ = t; }
    std::chrono::steady_clock::time_point IdleSince() const { return idleSince_; }
    void MarkIdle() { idleSince_ = std::chrono::steady_clock::now(); }
    std::thread::id LastUser() const { return lastUser_; }
    void SetLastUser(std::thread::id id) { lastUser_ = id; }

    // Only Connect can make the key, so a Conn always holds an open connection.
    class Key {
        friend class Conn;
        Key() = default;
    };
    Conn(Key, PGconn* conn);

private:
    // PreparedName returns the cached statement name for sql and types, preparing it first when
    // this session has not seen it.
    platform::Result<const std::string*> PreparedName(const Context& ctx, std::string_view sql,
                                                      std::span<const unsigned> types);
    // Await sends what libpq has queued and gives the result of the statement sent last: its
    // first failed result, else its last one. Errors are the client's (lost link, context ended);
    // the server's refusals come back as failed results.
    platform::Result<ResultPtr> Await(const Context& ctx);
    // NextResult waits until libpq can hand out the next result without blocking, and takes it
    // (null at the end of a statement's results).
    platform::Result<ResultPtr> NextResult(const Context& ctx);
    // Flush waits until everything queued has gone to the server.
    platform::Status Flush(const Context& ctx);
    // Abandon handles a wait that ended before the server answered: the statement is cancelled
    // and, when the server does not confirm within a short grace, the connection is marked for
    // closing. It gives the error for the caller.
    platform::Error Abandon(detail::Waited waited);

    // A statement a batch prepares: the cache learns it only once the server has said yes.
    struct PendingPrepare {
        std::string key, name;
    };
    platform::Status SendBatchItems(const Batch& batch, std::vector<std::optional<PendingPrepare>>& prepares);
    BatchResults CollectBatch(const Context& ctx, const Batch& batch,
                              std::vector<std::optional<PendingPrepare>>& prepares);

    PGconn* conn_;
    std::unordered_map<std::string, std::string> statements_;
    std::uint64_t lastStatement_ = 0;  // names are never reused within a session
    std::string keyScratch_;           // the cache key of the statement at hand, built in place
    std::chrono::steady_clock::time_point created_;
    std::chrono::steady_clock::time_point expires_;
    std::chrono::steady_clock::time_point idleSince_;
    std::thread::id lastUser_;
    bool abandoned_ = false;  // a statement was given up on: the session's state is unknown
};

}  // namespace platform::pg
