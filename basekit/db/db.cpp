#include "basekit/db/db.hpp"

#include "platform/log/log.hpp"

namespace basekit::db {

std::shared_ptr<platform::pg::Pool> NewPGXPool(std::string_view dataSource) {
    const auto ctx = platform::pg::Context::Background();
    auto pool = platform::pg::Pool::New(dataSource);
    if (!pool) platform::log::Fatal("error connecting to database", pool.error());
    if (auto st = (*pool)->Ping(ctx); !st) {
        (*pool)->Close();
        platform::log::Fatal("error pinging database, maybe incorrect datasource", st.error());
    }
    platform::log::Info("connected to database");
    return std::move(*pool);
}

}  // namespace basekit::db
