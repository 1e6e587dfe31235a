// The start-up migration step. With MIGRATE on it brings the database named by DATASOURCE up to
// the newest migration of the embedded set. A step that cannot even start (unknown driver, no
// migration files, unusable data source or database) prints the error on standard output and
// start-up goes on; a migration that fails ends the process (log line "cannot migrate", exit 2).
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
