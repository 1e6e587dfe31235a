/*
 * Ties a borrowed connection to one owner: assignment and destruction both end in Release, which
 * leaves the lease empty.
 */
#include "platform/pg/detail/lease.hpp"

#include "platform/pg/detail/pool_state.hpp"

namespace platform::pg {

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
    // An emptied or moved-from lease holds no connection, so releasing twice returns nothing
    // twice.
    if (conn_ && pool_) pool_->Release(std::move(conn_));
    conn_.reset();
    pool_.reset();
}

}  // namespace platform::pg
