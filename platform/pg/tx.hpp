// An open transaction. It keeps its connection from Begin to Commit or Rollback and is an executor
// (DBTX) whose statements all run on that connection. A Tx dropped without Commit or Rollback rolls
// back. After Commit or Rollback every further call fails with "tx is closed".
#pragma once

#include <functional>
#include <memory>

#include "platform/pg/conn.hpp"
#include "platform/pg/dbtx.hpp"

namespace platform::pg {

inline constexpr const char* kTxClosed = "tx is closed";

class Tx final : public DBTX {
public:
    // onEnd runs once when the transaction has ended (the pool uses it to take its connection back).
    Tx(Conn* conn, std::function<void()> onEnd);
    ~Tx() override;
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;

    platform::Status Commit(const Context& ctx);
    platform::Status Rollback(const Context& ctx);

    platform::Result<CommandTag> ExecArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) override;
    platform::Result<Rows> QueryArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) override;
    Row QueryRowArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) override;
    BatchResults SendBatch(const Context& ctx, const Batch& batch) override;

    Conn* Connection() { return conn_; }

private:
    platform::Status End(const Context& ctx, const char* sql);

    Conn* conn_;
    std::function<void()> onEnd_;
};

}  // namespace platform::pg
