#include "basekit/app/migrate.hpp"

#include <cstdlib>
#include <iostream>
#include <string>

#include "basekit/app/migrate_source.hpp"
#include "platform/log/log.hpp"
#include "platform/migrate/runner.hpp"
#include "platform/migrate/sql_handle.hpp"

namespace basekit::app {
namespace {

// EndProcess ends the process after a migration that was asked for failed: serving on a schema
// that is not the program's would answer every request with an error.
[[noreturn]] void EndProcess(const platform::Error& error) {
    platform::log::Error("cannot migrate", {{"error", error}});
    std::cout.flush();
    // Other threads may be running (none are started before this step, but a caller may have);
    // skip static destructors rather than race them.
    std::_Exit(1);
}

}  // namespace

void MigrateWith(const AppDatabase& database, const platform::embed::Tree& files, const MigrateOptions& options) {
    namespace migrate = platform::migrate;
    if (!database.Migrate) {
        platform::log::Info("migration disabled");
        return;
    }
    std::ostream& out = options.out != nullptr ? *options.out : std::cout;
    auto print = [&](const platform::Error& error) { out << error.message << '\n' << std::flush; };

    auto handle = migrate::SqlHandle::Open(database.DriverName, database.DataSource);
    if (!handle) return print(handle.error());

    auto source = migrate::Source::Open(files, kMigrationsDirectory);
    if (!source) {
        return print(platform::Wrap("failed to init driver with path " + std::string(kMigrationsDirectory) + ": ",
                                    source.error()));
    }

    auto runner = migrate::Runner::New(std::move(*source), MigrationDataSource(database.DataSource),
                                       migrate::Options{.lockTimeout = options.lockTimeout});
    // The runner's own set-up (the version table under its lock) is the first migration step:
    // a database that refuses it (no CREATE on the schema) cannot be migrated.
    // A data source that does not parse or a database out of reach is a set-up failure, as above.
    if (!runner) {
        if (platform::IsInvalid(runner.error()) || platform::IsUnavailable(runner.error())) return print(runner.error());
        handle->Close();
        EndProcess(runner.error());
    }

    auto outcome = runner->Up();
    if (!outcome) {
        // Fatal exits without unwinding, so close the connection and the handle first.
        runner->Close();
        handle->Close();
        EndProcess(outcome.error());
    }
    if (*outcome == migrate::UpOutcome::NoChange) {
        platform::log::Info("migration has no changes");
    } else {
        platform::log::Info("migration done");
    }
}

void App::Migrate(const platform::embed::Tree& files) const { MigrateWith(Database, files, MigrateOptions{}); }

}  // namespace basekit::app
