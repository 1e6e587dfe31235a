#include "platform/pg/detail/pool_state.hpp"

namespace platform::pg {

namespace {

// An idle connection is checked before it is lent when it sat idle longer than this: a server
// restart or a dropped link shows on the socket, and a check costs one poll. A connection used
// moments ago is lent as it is; should it be broken, a read is retried (see Pool::Read).
constexpr std::chrono::seconds kIdleCheckAfter{1};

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

platform::Result<Lease> PoolState::Acquire(const std::shared_ptr<PoolState>& self, const Context& ctx, bool checkIdle) {
    std::unique_lock lk(mu, std::defer_lock);
    LockSoon(lk);
    bool waited = false;
    for (;;) {
        if (closed) return platform::Fail(platform::Code::unavailable, kPoolClosed);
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
                if (!checkIdle && now - c->IdleSince() <= kIdleCheckAfter) {
                    ++acquires;
                    return Lease(self, std::move(c));
                }
                // The check reads the socket: not under the lock.
                lk.unlock();
                if (c->Alive()) {
                    lk.lock();
                    ++acquires;
                    return Lease(self, std::move(c));
                }
                c.reset();
                lk.lock();
                --total;
                freed.notify_one();
                if (closed) return platform::Fail(platform::Code::unavailable, kPoolClosed);
                continue;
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
        const bool woken =
            ctx.deadline ? freed.wait_until(lk, ctx.stop, *ctx.deadline, ready) : freed.wait(lk, ctx.stop, ready);
        --waiting;
        if (!woken) {
            return std::unexpected(ctx.stop.stop_requested() || !ctx.deadline ? Canceled() : DeadlineExceeded());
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

}  // namespace platform::pg
