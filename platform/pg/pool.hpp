// The connection pool, shared by every thread. Building it opens nothing on the caller's thread: a
// background task opens pool_min_conns connections and, every health-check period, closes idle
// connections past their idle time or lifetime (each connection's lifetime gets a random extra of
// up to the jitter, so connections made together do not all expire together) and tops the pool up
// to pool_min_conns again. At most pool_max_conns connections are open at once; a caller that finds
// all of them busy waits for one until its context ends. A thread gets back the idle connection it
// used last when there is one, so each worker tends to keep one server process. No lock is held
// while connecting or talking to the server.
//
// Each statement borrows a connection for its own span (a Query's result is read whole, so its
// Rows hold none); a transaction keeps one from Begin to Commit or Rollback.
//
// A connection that sat idle for more than a second is checked before it is lent (a server
// restart leaves every idle connection broken). Under a context marked Idempotent, a statement or
// batch that fails because its connection broke is run once more on another connection, checked
// first; other statements are never repeated, since the server may have run them. Begin, which
// runs nothing of the caller's, always gets another connection when the first one broke.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/pg/config.hpp"
#include "platform/pg/conn.hpp"
#include "platform/pg/dbtx.hpp"
#include "platform/pg/detail/lease.hpp"
#include "platform/pg/tx.hpp"

namespace platform::pg {

inline constexpr const char* kPoolClosed = "closed pool";

struct PoolStats {
    std::int32_t total = 0;     // open connections, borrowed or idle
    std::int32_t idle = 0;      // open and waiting to be borrowed
    std::int32_t max = 0;       // pool_max_conns
    std::int64_t acquires = 0;  // borrows so far
    std::int64_t waits = 0;     // borrows that had to wait for a connection
};

class Pool final : public DBTX {
public:
    // New parses the data source (see config.hpp) and starts the background task.
    static platform::Result<std::shared_ptr<Pool>> New(std::string_view dataSource);
    static std::shared_ptr<Pool> NewWithConfig(PoolConfig config);

    ~Pool() override;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Acquire borrows a connection, opening one when none is idle and fewer than pool_max_conns
    // are open, else waiting.
    platform::Result<Lease> Acquire(const Context& ctx);
    // Ping borrows a connection and runs "-- ping" on it.
    platform::Status Ping(const Context& ctx);
    // Begin borrows a connection and starts a transaction on it with default options.
    platform::Result<std::unique_ptr<Tx>> Begin(const Context& ctx);
    // Close closes every connection; borrowed ones are closed when they come back. Later calls
    // fail with "closed pool". A second Close does nothing.
    void Close();
    PoolStats Stats() const;
    const PoolConfig& Config() const;

    platform::Result<CommandTag> ExecArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) override;
    platform::Result<Rows> QueryArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) override;
    Row QueryRowArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) override;
    BatchResults SendBatch(const Context& ctx, const Batch& batch) override;
    // Run executes one statement on a borrowed connection and gives its whole result.
    platform::Result<ResultPtr> Run(const Context& ctx, std::string_view sql, std::span<const Arg> args);

    class Key {
        friend class Pool;
        Key() = default;
    };
    Pool(Key, std::shared_ptr<PoolState> state);

private:
    std::shared_ptr<PoolState> state_;
};

}  // namespace platform::pg
