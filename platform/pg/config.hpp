// The pool's configuration, read from a data source in URL form
// (postgres://user:pass@host:5432/db?sslmode=disable&pool_max_conns=8) or keyword/value form
// (host=127.0.0.1 port=5432 dbname=db pool_max_conns=8). The pool_* settings are taken out and
// parsed here; everything else is left for libpq, which refuses keys it does not know. A data
// source without connect_timeout gets 120 seconds.
//
//   key                             default                        error on a bad value
//   pool_max_conns                  max(4, processors)             "cannot parse pool_max_conns: %w", "pool_max_conns too small: %d"
//   pool_min_conns                  0                              "cannot parse pool_min_conns: %w"
//   pool_max_conn_lifetime          1h                             "invalid pool_max_conn_lifetime: %w"
//   pool_max_conn_lifetime_jitter   0                              "invalid pool_max_conn_lifetime_jitter: %w"
//   pool_max_conn_idle_time         30m                            "invalid pool_max_conn_idle_time: %w"
//   pool_health_check_period        1m                             "invalid pool_health_check_period: %w"
//
// Error texts never hold the data source's password.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/pg/conn.hpp"

namespace platform::pg {

struct PoolConfig {
    ConnParams conn;  // what libpq gets, connect_timeout included
    std::int32_t MaxConns = 4;
    std::int32_t MinConns = 0;
    std::chrono::nanoseconds MaxConnLifetime = std::chrono::hours(1);
    std::chrono::nanoseconds MaxConnLifetimeJitter{0};
    std::chrono::nanoseconds MaxConnIdleTime = std::chrono::minutes(30);
    std::chrono::nanoseconds HealthCheckPeriod = std::chrono::minutes(1);
};

platform::Result<PoolConfig> ParsePoolConfig(std::string_view dataSource);

// ParseDataSource reads a data source in either form into keyword/value pairs exactly as written,
// pool_* keys included (URL parts become host, port, user, password, dbname; query keys stay as
// they are). It fails on text that is neither form.
platform::Result<ConnParams> ParseDataSource(std::string_view dataSource);

// ToLibpqParams keeps the keys libpq knows and turns every other one into a server run-time
// setting ("options=-c key=value"), which the server refuses when it does not know the setting
// either.
ConnParams ToLibpqParams(const ConnParams& params);

}  // namespace platform::pg
