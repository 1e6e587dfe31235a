// NewPGXPool opens the program's connection pool at start-up. It builds the pool from the data
// source (which opens no connection on this thread) and pings the database once; either failure
// is logged at ERROR and ends the process with status 2, so the program never serves without a
// working pool.
#pragma once

#include <memory>
#include <string_view>

#include "platform/pg/pool.hpp"

namespace basekit::db {

std::shared_ptr<platform::pg::Pool> NewPGXPool(std::string_view dataSource);

}  // namespace basekit::db
