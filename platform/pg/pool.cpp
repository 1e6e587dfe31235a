/*
 * Every pool call here borrows a lease from the shared PoolState and runs its work on the leased
 * connection. ExecArgs, QueryArgs and QueryRowArgs all go through Run and differ only in how they
 * wrap its result; SendBatch follows the same steps with its own result type. Run and SendBatch
 * repeat their work only for an idempotent context whose connection was lost, while Begin hands
 * its lease over to the transaction it returns.
 */
#include "platform/pg/pool.hpp"

#include <libpq-fe.h>

#include "platform/pg/detail/pool_state.hpp"

namespace platform::pg {

// Public so that make_shared can call it; only Pool can create a Key, which leaves NewWithConfig
// as the way in.
Pool::Pool(Key, std::shared_ptr<PoolState> state) : state_(std::move(state)) {}

// Only a data source that does not parse fails here. A setting the server refuses shows up later,
// at the first borrow.
platform::Result<std::shared_ptr<Pool>> Pool::New(std::string_view dataSource) {
    auto config = ParsePoolConfig(dataSource);
    if (!config) return std::unexpected(config.error());
    return NewWithConfig(std::move(*config));
}

std::shared_ptr<Pool> Pool::NewWithConfig(PoolConfig config) {
    auto state = std::make_shared<PoolState>(std::move(config));
    // The loop holds a plain pointer: Close (from ~Pool at the latest) stops and joins it before
    // the state can go.
    state->health = std::jthread([s = state.get()](std::stop_token stop) { s->HealthLoop(stop); });
    return std::make_shared<Pool>(Key{}, std::move(state));
}

Pool::~Pool() { Close(); }

platform::Result<Lease> Pool::Acquire(const Context& ctx) { return state_->Acquire(state_, ctx); }

platform::Status Pool::Ping(const Context& ctx) {
    auto lease = Acquire(ctx);
    if (!lease) return std::unexpected(lease.error());
    return (*lease)->Ping(ctx);
}

platform::Result<std::unique_ptr<Tx>> Pool::Begin(const Context& ctx) {
    auto lease = Acquire(ctx);
    if (!lease) return std::unexpected(lease.error());
    auto begun = (*lease)->ExecSimple(ctx, "begin");
    // Lost separates a broken connection from a "begin" the server refused; a refusal goes
    // straight back to the caller. The release comes before the second Acquire because with
    // pool_max_conns=1 this call would otherwise wait for the connection it still holds.
    if (!begun && (*lease)->Lost()) {
        // Nothing ran yet, so a connection that broke under "begin" is simply replaced.
        lease->Release();
        lease = state_->Acquire(state_, ctx, true);
        if (!lease) return std::unexpected(lease.error());
        begun = (*lease)->ExecSimple(ctx, "begin");
    }
    if (!begun) return std::unexpected(begun.error());
    // The callback shares ownership of the lease, so conn stays borrowed until the transaction
    // gives it back through Release.
    auto held = std::make_shared<Lease>(std::move(*lease));
    Conn* conn = held->get();
    return std::make_unique<Tx>(conn, [held] { held->Release(); });
}

void Pool::Close() { state_->Close(); }

PoolStats Pool::Stats() const { return state_->Stats(); }

const PoolConfig& Pool::Config() const { return state_->config; }

platform::Result<ResultPtr> Pool::Run(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    auto lease = Acquire(ctx);
    if (!lease) return std::unexpected(lease.error());
    auto r = (*lease)->Run(ctx, sql, args);
    if (r || !ctx.idempotent || !(*lease)->Lost()) return r;
    // A read that failed because its connection broke runs once more; the other idle connections
    // may have broken alike (a server restart), so each one lent now is checked first.
    lease->Release();
    auto again = state_->Acquire(state_, ctx, true);
    // With no replacement to be had, the caller gets the statement's own error, not the one from
    // Acquire.
    if (!again) return r;
    return (*again)->Run(ctx, sql, args);
}

platform::Result<CommandTag> Pool::ExecArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    auto r = Run(ctx, sql, args);
    if (!r) return std::unexpected(r.error());
    return CommandTag(PQcmdStatus(r->get()));
}

platform::Result<Rows> Pool::QueryArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    auto r = Run(ctx, sql, args);
    if (!r) return std::unexpected(r.error());
    return Rows(std::move(*r));
}

Row Pool::QueryRowArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    return Row(Run(ctx, sql, args));
}

BatchResults Pool::SendBatch(const Context& ctx, const Batch& batch) {
    auto lease = Acquire(ctx);
    if (!lease) {
        std::vector<platform::Result<ResultPtr>> out;
        // Each queued statement gets its own copy of the error, so a batch of three yields three
        // failed results.
        for (std::size_t i = 0; i < batch.Len(); ++i) out.emplace_back(std::unexpected(lease.error()));
        return BatchResults(std::move(out));
    }
    BatchResults results = (*lease)->SendBatch(ctx, batch);
    // The batch is repeated whole, including statements that had already succeeded, which is why
    // the context must be idempotent.
    if (!ctx.idempotent || !(*lease)->Lost()) return results;
    lease->Release();
    auto again = state_->Acquire(state_, ctx, true);
    if (!again) return results;
    return (*again)->SendBatch(ctx, batch);
}

}  // namespace platform::pg
