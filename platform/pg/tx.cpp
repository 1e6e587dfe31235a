/*
 * Runs statements on one borrowed connection until the transaction ends. The statement methods
 * pass through to conn_ while it is set. Commit, Rollback and the destructor all go through End,
 * which clears conn_, so a null conn_ is the closed state that each of them tests.
 */
#include "platform/pg/tx.hpp"

namespace platform::pg {

Tx::Tx(Conn* conn, std::function<void()> onEnd) : conn_(conn), onEnd_(std::move(onEnd)) {}

Tx::~Tx() {
    // A background context keeps this rollback independent of any caller's context; its status is
    // dropped because a destructor can't return one.
    if (conn_) (void)End(Context::Background(), "rollback");
}

platform::Status Tx::End(const Context& ctx, const char* sql) {
    if (!conn_) return platform::Fail(kTxClosed);
    auto r = conn_->ExecSimple(ctx, sql);
    // Cleared before the result is examined, so a failed COMMIT closes the Tx too and the
    // destructor won't send a second statement.
    conn_ = nullptr;
    // onEnd_ is emptied before it is called, so it can't run twice.
    if (onEnd_) std::exchange(onEnd_, nullptr)();
    if (!r) return std::unexpected(r.error());
    // COMMIT of a transaction that already failed is answered with ROLLBACK, not an error: the
    // caller must not believe its writes were kept.
    if (std::string_view(sql) == "commit" && r->String() == "ROLLBACK") {
        return platform::Fail("commit unexpectedly resulted in rollback");
    }
    return {};
}

platform::Status Tx::Commit(const Context& ctx) { return End(ctx, "commit"); }

platform::Status Tx::Rollback(const Context& ctx) { return End(ctx, "rollback"); }

platform::Result<CommandTag> Tx::ExecArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    if (!conn_) return platform::Fail(kTxClosed);
    return conn_->ExecArgs(ctx, sql, args);
}

platform::Result<Rows> Tx::QueryArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    if (!conn_) return platform::Fail(kTxClosed);
    return conn_->QueryArgs(ctx, sql, args);
}

Row Tx::QueryRowArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    if (!conn_) return Row(platform::Fail(kTxClosed));
    return conn_->QueryRowArgs(ctx, sql, args);
}

BatchResults Tx::SendBatch(const Context& ctx, const Batch& batch) {
    if (!conn_) {
        std::vector<platform::Result<ResultPtr>> out;
        // One error per queued statement: a batch of three gets three results.
        for (std::size_t i = 0; i < batch.Len(); ++i) out.emplace_back(platform::Fail(kTxClosed));
        return BatchResults(std::move(out));
    }
    return conn_->SendBatch(ctx, batch);
}

}  // namespace platform::pg
