#include "basekit/app/migrate.hpp"

#include <iostream>
#include <string>

#include "basekit/app/migrate_source.hpp"
#include "platform/log/log.hpp"
#include "platform/migrate/runner.hpp"
#include "platform/migrate/sql_handle.hpp"

namespace basekit::app {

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
    if (!runner) return print(runner.error());

    auto outcome = runner->Up();
    if (!outcome) {
        // Fatal exits without unwinding, so close the connection and the handle first.
        runner->Close();
        handle->Close();
        platform::log::Fatal("cannot migrate", outcome.error());
    }
    if (*outcome == migrate::UpOutcome::NoChange) {
        platform::log::Info("migration has no changes");
    } else {
        platform::log::Info("migration done");
    }
}

void App::Migrate(const platform::embed::Tree& files) const { MigrateWith(Database, files, MigrateOptions{}); }

}  // namespace basekit::app
