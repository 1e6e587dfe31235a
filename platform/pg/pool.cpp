#include "platform/pg/pool.hpp"

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace platform::pg {

namespace {

// LockSoon takes a briefly held mutex, spinning a little before sleeping: a thread put to sleep
// on a busy machine can wait far longer for a core than the holder needs to finish.
void LockSoon(std::unique_lock<std::mutex>& lk) {
    for (int i = 0; i < 100; ++i) {
        if (lk.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lk.lock();
}

}  // namespace

// PoolState is shared by the Pool and every Lease, so a connection borrowed before Close (or
// before the Pool object is gone) still finds its way back, and is closed then.
class PoolState {
public:
    explicit PoolState(PoolConfig c) : config(std::move(c)), rng(std::random_device{}()) {}

    platform::Result<Lease> Acquire(const std::shared_ptr<PoolState>& self, const Context& ctx);
    void Release(std::unique_ptr<Conn> conn);
    void Close();
    void HealthLoop(std::stop_token stop);
    void HealthCheck();
    PoolStats Stats() const;

    const PoolConfig config;
    std::jthread health;

private:
    platform::Result<std::unique_ptr<Conn>> Open(const Context& ctx);
    bool Expired(const Conn& c, std::chrono::steady_clock::time_point now) const {
        return now >= c.ExpiresAt() ||
               (config.MaxConnIdleTime.count() > 0 && now - c.IdleSince() >= config.MaxConnIdleTime);
    }

    mutable std::mutex mu;
    std::condition_variable_any freed;    // a connection came back, or room to open one
    std::condition_variable_any wakeup;   // the health loop's sleep
    std::vector<std::unique_ptr<Conn>> idle;  // most recently used last
    std::int32_t total = 0;
    bool closed = false;
    std::int64_t acquires = 0, waits = 0;
    int waiting = 0;  // callers blocked in Acquire: releases wake someone only when there is one
    std::mt19937_64 rng;
};

platform::Result<std::unique_ptr<Conn>> PoolState::Open(const Context& ctx) {
    auto conn = Conn::Connect(ctx, config.conn);
    if (!conn) return conn;
    auto life = std::chrono::duration_cast<std::chrono::steady_clock::duration>(config.MaxConnLifetime);
    if (config.MaxConnLifetimeJitter.count() > 0) {
        std::lock_guard lk(mu);
        std::uniform_int_distribution<std::int64_t> jitter(0, config.MaxConnLifetimeJitter.count());
        life += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(jitter(rng)));
    }
    (*conn)->SetExpiresAt((*conn)->CreatedAt() + life);
    return conn;
}

platform::Result<Lease> PoolState::Acquire(const std::shared_ptr<PoolState>& self, const Context& ctx) {
    std::unique_lock lk(mu, std::defer_lock);
    LockSoon(lk);
    bool waited = false;
    for (;;) {
        if (closed) return platform::Fail(kPoolClosed);
        const auto now = std::chrono::steady_clock::now();
        while (!idle.empty()) {
            // Prefer the connection this thread used last: a client thread and a server process
            // that keep working together run much faster than pairs that change at every statement.
            auto pick = std::prev(idle.end());
            const auto me = std::this_thread::get_id();
            for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
                if ((*it)->LastUser() == me) {
                    pick = std::prev(it.base());
                    break;
                }
            }
            std::unique_ptr<Conn> c = std::move(*pick);
            idle.erase(pick);
            if (now < c->ExpiresAt()) {
                ++acquires;
                return Lease(self, std::move(c));
            }
            --total;
            lk.unlock();
            c.reset();
            lk.lock();
        }
        if (total < config.MaxConns) {
            ++total;
            ++acquires;
            lk.unlock();
            auto c = Open(ctx);
            if (!c) {
                lk.lock();
                --total;
                freed.notify_one();
                return std::unexpected(c.error());
            }
            return Lease(self, std::move(*c));
        }
        if (!waited) ++waits, waited = true;
        auto ready = [&] { return closed || !idle.empty() || total < config.MaxConns; };
        ++waiting;
        const bool woken = ctx.deadline ? freed.wait_until(lk, ctx.stop, *ctx.deadline, ready)
                                        : freed.wait(lk, ctx.stop, ready);
        --waiting;
        if (!woken) {
            return platform::Fail(ctx.stop.stop_requested() || !ctx.deadline ? kCanceled : kDeadlineExceeded);
        }
    }
}

void PoolState::Release(std::unique_ptr<Conn> conn) {
    const bool discard = conn->Broken() || std::chrono::steady_clock::now() >= conn->ExpiresAt();
    std::unique_lock lk(mu, std::defer_lock);
    LockSoon(lk);
    if (closed || discard) {
        --total;
        lk.unlock();
        conn.reset();
        freed.notify_one();
        return;
    }
    conn->MarkIdle();
    conn->SetLastUser(std::this_thread::get_id());
    idle.push_back(std::move(conn));
    const bool wake = waiting > 0;
    lk.unlock();
    if (wake) freed.notify_one();
}

void PoolState::Close() {
    std::vector<std::unique_ptr<Conn>> drop;
    {
        std::lock_guard lk(mu);
        if (closed) return;
        closed = true;
        drop.swap(idle);
        total -= static_cast<std::int32_t>(drop.size());
    }
    freed.notify_all();
    drop.clear();
    health.request_stop();
    if (health.joinable() && health.get_id() != std::this_thread::get_id()) health.join();
}

void PoolState::HealthCheck() {
    std::vector<std::unique_ptr<Conn>> drop;
    {
        std::lock_guard lk(mu);
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<Conn>> keep;
        for (auto& c : idle) (Expired(*c, now) ? drop : keep).push_back(std::move(c));
        idle.swap(keep);
        total -= static_cast<std::int32_t>(drop.size());
    }
    if (!drop.empty()) freed.notify_all();
    drop.clear();
    // Top up to pool_min_conns, one connection at a time and without the lock while connecting.
    for (;;) {
        {
            std::lock_guard lk(mu);
            if (closed || total >= std::min(config.MinConns, config.MaxConns)) return;
            ++total;
        }
        auto c = Open(Context::Background());
        std::unique_lock lk(mu);
        if (!c || closed) {
            --total;
            lk.unlock();
            freed.notify_one();
            return;  // the next period tries again
        }
        (*c)->MarkIdle();
        idle.push_back(std::move(*c));
        lk.unlock();
        freed.notify_one();
    }
}

void PoolState::HealthLoop(std::stop_token stop) {
    HealthCheck();
    const auto period = config.HealthCheckPeriod.count() > 0
                            ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(config.HealthCheckPeriod)
                            : std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::minutes(1));
    std::unique_lock lk(mu);
    while (!stop.stop_requested()) {
        wakeup.wait_for(lk, stop, period, [] { return false; });
        if (stop.stop_requested()) break;
        lk.unlock();
        HealthCheck();
        lk.lock();
    }
}

PoolStats PoolState::Stats() const {
    std::lock_guard lk(mu);
    return PoolStats{total, static_cast<std::int32_t>(idle.size()), config.MaxConns, acquires, waits};
}

Lease::Lease(std::shared_ptr<PoolState> pool, std::unique_ptr<Conn> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

Lease& Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        Release();
        pool_ = std::move(other.pool_);
        conn_ = std::move(other.conn_);
    }
    return *this;
}

Lease::~Lease() { Release(); }

void Lease::Release() {
    if (conn_ && pool_) pool_->Release(std::move(conn_));
    conn_.reset();
    pool_.reset();
}

Pool::Pool(Key, std::shared_ptr<PoolState> state) : state_(std::move(state)) {}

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
    if (!begun) return std::unexpected(begun.error());
    auto held = std::make_shared<Lease>(std::move(*lease));
    Conn* conn = held->get();
    return std::make_unique<Tx>(conn, [held] { held->Release(); });
}

void Pool::Close() { state_->Close(); }

PoolStats Pool::Stats() const { return state_->Stats(); }

const PoolConfig& Pool::Config() const { return state_->config; }

platform::Result<CommandTag> Pool::ExecArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    auto lease = Acquire(ctx);
    if (!lease) return std::unexpected(lease.error());
    return (*lease)->ExecArgs(ctx, sql, args);
}

platform::Result<Rows> Pool::QueryArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    auto lease = Acquire(ctx);
    if (!lease) return std::unexpected(lease.error());
    return (*lease)->QueryArgs(ctx, sql, args);
}

Row Pool::QueryRowArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    auto lease = Acquire(ctx);
    if (!lease) return Row(std::unexpected(lease.error()));
    return (*lease)->QueryRowArgs(ctx, sql, args);
}

BatchResults Pool::SendBatch(const Context& ctx, const Batch& batch) {
    auto lease = Acquire(ctx);
    if (!lease) {
        std::vector<platform::Result<ResultPtr>> out;
        for (std::size_t i = 0; i < batch.Len(); ++i) out.emplace_back(std::unexpected(lease.error()));
        return BatchResults(std::move(out));
    }
    return (*lease)->SendBatch(ctx, batch);
}

}  // namespace platform::pg
