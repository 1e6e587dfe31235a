// The schema-migration runner: brings a PostgreSQL database up to the newest version of a
// migration set. The applied version lives in a one-row version table in the connection's current
// schema, (version, dirty); dirty means a run was cut short and an operator must correct the row.
// Runs from several processes exclude each other with an advisory lock held by the runner's
// connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/migrate/detail/session.hpp"
#include "platform/migrate/source.hpp"

namespace platform::migrate {

struct Options {
    // How long Up waits for the advisory lock. Building the runner waits without limit.
    std::chrono::milliseconds lockTimeout = std::chrono::seconds(15);
};

enum class UpOutcome {
    Done,      // at least one version applied
    NoChange,  // the database was already at the newest version
};

// The applied version, as read from the version table.
struct State {
    std::optional<std::uint64_t> version;  // nullopt: no version applied
    bool dirty = false;
};

class Runner {
public:
    // New parses the data source (a postgres:// or postgresql:// URL), connects, reads the
    // database name and schema, and creates the version table when it is missing (under the
    // lock). Errors: "failed to parse scheme from database URL: %w", "database driver: unknown
    // driver %v (forgotten import?)", "failed to open database, %q: %w" (password left out).
    static Result<Runner> New(Source source, std::string_view dataSource, Options options = {});

    // Up applies every version above the current one in ascending order. Fails with "timeout:
    // can't acquire database lock", "Dirty database version %v. Fix and force version.", "no
    // migration found for version %d: %w", or a statement's error; the lock is released first.
    Result<UpOutcome> Up();

    // ReadState reads the version table without taking the lock.
    Result<State> ReadState();

    const std::string& databaseName() const { return databaseName_; }
    const std::string& schema() const { return schema_; }
    std::uint32_t lockId() const { return lockId_; }

    void Close() { session_.Close(); }

private:
    Runner(Source source, Session session, Options options)
        : source_(std::move(source)), session_(std::move(session)), options_(options) {}

    Status Lock(std::optional<std::chrono::steady_clock::time_point> deadline);
    Status Unlock();
    Status EnsureVersionTable();
    Status WriteState(std::uint64_t version, bool dirty);
    Status Run(std::string_view text);
    Result<UpOutcome> UpLocked();
    std::string TableName() const;

    Source source_;
    Session session_;
    Options options_;
    std::string databaseName_;
    std::string schema_;
    std::string table_ = "schema_migrations";
    std::uint32_t lockId_ = 0;
};

// QuoteIdentifier writes a SQL identifier in double quotes, doubling any quote inside.
std::string QuoteIdentifier(std::string_view name);

}  // namespace platform::migrate
