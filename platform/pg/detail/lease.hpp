// A borrowed pool connection; it goes back to its pool (or is closed, when broken) on
// destruction.
#pragma once

#include <memory>

#include "platform/pg/conn.hpp"

namespace platform::pg {

class PoolState;

class Lease {
public:
    Lease() = default;
    Lease(std::shared_ptr<PoolState> pool, std::unique_ptr<Conn> conn);
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept;
    ~Lease();
    Conn* operator->() const { return conn_.get(); }
    Conn& operator*() const { return *conn_; }
    Conn* get() const { return conn_.get(); }
    void Release();

private:
    std::shared_ptr<PoolState> pool_;
    std::unique_ptr<Conn> conn_;
};

}  // namespace platform::pg
