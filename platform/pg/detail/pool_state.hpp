// The state behind a Pool: its idle connections, counts and the health task.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/pg/pool.hpp"

namespace platform::pg {

// PoolState is shared by the Pool and every Lease, so a connection borrowed before Close (or
// before the Pool object is gone) still finds its way back, and is closed then.
class PoolState {
public:
    explicit PoolState(PoolConfig c) : config(std::move(c)), rng(std::random_device{}()) {}

    // Acquire borrows a connection. An idle connection is checked first when it sat idle longer
    // than kIdleCheckAfter, or always with checkIdle (a retry after a broken connection, when the
    // others may be broken too).
    platform::Result<Lease> Acquire(const std::shared_ptr<PoolState>& self, const Context& ctx, bool checkIdle = false);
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
    std::condition_variable_any freed;        // a connection came back, or room to open one
    std::condition_variable_any wakeup;       // the health loop's sleep
    std::vector<std::unique_ptr<Conn>> idle;  // most recently used last
    std::int32_t total = 0;
    bool closed = false;
    std::int64_t acquires = 0, waits = 0;
    int waiting = 0;  // callers blocked in Acquire: releases wake someone only when there is one
    std::mt19937_64 rng;
};

}  // namespace platform::pg
