#include "platform/migrate/sql_handle.hpp"

#include "platform/migrate/errors.hpp"

namespace platform::migrate {

Result<SqlHandle> SqlHandle::Open(std::string_view driverName, std::string_view /*dataSource*/) {
    if (driverName != "postgres" && driverName != "mysql") {
        return Fail("sql: unknown driver " + Quote(driverName) + " (forgotten import?)");
    }
    return SqlHandle(std::string(driverName));
}

}  // namespace platform::migrate
