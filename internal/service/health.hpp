// The health routes. /healthz answers "ok" while the process serves, touching nothing (for an
// orchestrator's liveness check). /readyz answers "ready" when the database answers within a
// second and its schema is at the newest migration this program carries, and 503 otherwise or
// once a stop has begun (for a load balancer, which then stops sending before the stop).
#pragma once

#include <cstdint>
#include <memory>

#include "internal/service/gate.hpp"
#include "platform/http/context.hpp"
#include "platform/pg/pool.hpp"

namespace showdial::service {

class Health {
public:
    // `pool` and `gate` outlive this object.
    Health(std::shared_ptr<platform::pg::Pool> pool, std::uint64_t newestMigration, const RequestGate& gate)
        : pool_(std::move(pool)), newest_(newestMigration), gate_(gate) {}

    static platform::Status Live(platform::http::Context& c);
    platform::Status Ready(platform::http::Context& c) const;

private:
    std::shared_ptr<platform::pg::Pool> pool_;
    std::uint64_t newest_;
    const RequestGate& gate_;
};

}  // namespace showdial::service
