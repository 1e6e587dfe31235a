// The SQL migrations compiled into the server, addressed as database/migrations/<file>.
#pragma once

#include "platform/embed/embed.hpp"

namespace showdial::database {

// The directory inside MigrationFiles() that holds the migration set.
inline constexpr const char* kMigrationsDirectory = "database/migrations";

// MigrationFiles is the embedded tree: database/, database/migrations/ and its files. Built once,
// immutable, shared by every caller.
const platform::embed::Tree& MigrationFiles();

}  // namespace showdial::database
