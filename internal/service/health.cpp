/*
 * Answers the two probes in uncached plain text. Live consults nothing, while Ready checks the
 * gate's stop flag, then runs one query on the pool, then compares the schema version, and the
 * first check to fail ends in NotReady with a 503.
 */
#include "internal/service/health.hpp"

#include <string>

namespace showdial::service {
namespace {

constexpr auto kReadyTimeout = std::chrono::seconds(1);
constexpr std::string_view kSchemaVersion = "select version, dirty from schema_migrations limit 1";

platform::Status NotReady(platform::http::Context& c, std::string_view why) {
    c.Status(503);
    c.Set("Content-Type", platform::http::kTextPlain);
    c.Set("Cache-Control", "no-store");
    return c.Send(std::string(why) + "\n");
}

}  // namespace

platform::Status Health::Live(platform::http::Context& c) {
    c.Set("Content-Type", platform::http::kTextPlain);
    c.Set("Cache-Control", "no-store");
    return c.Send("ok\n");
}

platform::Status Health::Ready(platform::http::Context& c) const {
    if (gate_.Stopping()) return NotReady(c, "stopping");
    const auto ctx = platform::pg::Context::WithTimeout(kReadyTimeout);
    std::int64_t version = 0;
    bool dirty = false;
    if (auto st = pool_->QueryRow(ctx, kSchemaVersion).Scan(&version, &dirty); !st) {
        return NotReady(c, "database not ready");
    }
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615. Equality
    // also refuses a schema newer than this program's newest migration.
    if (dirty || version < 0 || static_cast<std::uint64_t>(version) != newest_) return NotReady(c, "schema not current");
    c.Set("Content-Type", platform::http::kTextPlain);
    c.Set("Cache-Control", "no-store");
    return c.Send("ready\n");
}

}  // namespace showdial::service
