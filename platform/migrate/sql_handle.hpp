// The generic SQL layer in front of the migration step. Opening a handle connects to nothing: it
// only checks that the driver name is one the layer knows ("postgres" and "mysql"), so that a
// misspelt DRIVERNAME is reported before any migration starts.
#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace platform::migrate {

class SqlHandle {
public:
    // Open fails with "sql: unknown driver %q (forgotten import?)" for any other name.
    static Result<SqlHandle> Open(std::string_view driverName, std::string_view dataSource);

    SqlHandle(SqlHandle&& other) noexcept : driver_(std::move(other.driver_)), open_(other.open_) {
        other.open_ = false;
    }
    SqlHandle& operator=(SqlHandle&&) = delete;
    SqlHandle(const SqlHandle&) = delete;
    ~SqlHandle() { Close(); }

    const std::string& driver() const { return driver_; }
    bool open() const { return open_; }
    // Close releases the handle; a second call does nothing.
    void Close() { open_ = false; }

private:
    explicit SqlHandle(std::string driver) : driver_(std::move(driver)), open_(true) {}
    std::string driver_;
    bool open_ = false;
};

}  // namespace platform::migrate
