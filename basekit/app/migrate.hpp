// The start-up migration step. With MIGRATE on it brings the database named by DATASOURCE up to
// the newest migration of the embedded set. A step that cannot even start (unknown driver, no
// migration files, a data source that does not parse or cannot be opened) prints the error on
// standard output and start-up goes on; a migration that fails, its runner's set-up included (the
// version table, which a schema without CREATE refuses), ends the process with status 1 after the
// log line "cannot migrate" (ERROR, in the log's format).
#pragma once

#include <chrono>
#include <iosfwd>
#include <string_view>

#include "basekit/app/app.hpp"
#include "platform/embed/embed.hpp"

namespace basekit::app {

// The directory of the embedded tree that holds the migration set.
inline constexpr std::string_view kMigrationsDirectory = "database/migrations";

struct MigrateOptions {
    // How long Up waits for the advisory lock held by another process.
    std::chrono::milliseconds lockTimeout = std::chrono::seconds(15);
    // Where set-up failures are printed; standard output when null.
    std::ostream* out = nullptr;
};

// MigrateWith is App::Migrate with its waiting time and output chosen by the caller.
void MigrateWith(const AppDatabase& database, const platform::embed::Tree& files, const MigrateOptions& options);

}  // namespace basekit::app
