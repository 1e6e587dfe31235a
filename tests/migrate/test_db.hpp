// Helpers for tests that migrate real databases on the test run's PostgreSQL server
// (tests/support/pg): each test takes a fresh, empty database and reads what a migration left.
#pragma once

#include <libpq-fe.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmd/database/migrations.hpp"
#include "tests/support/pg/pg_harness.hpp"

namespace migrate_testing {

using Value = std::optional<std::string>;

// The version the server's whole migration set ends at: the number of its newest file.
inline std::uint64_t NewestMigrationVersion() {
    const auto entries = showdial::database::MigrationFiles().ReadDir("database/migrations");
    std::uint64_t newest = 0;
    for (const auto& entry : *entries) newest = std::max<std::uint64_t>(newest, std::stoull(entry.name));
    return newest;
}
using Table = std::vector<sd::testing::SqlRow>;

struct Db {
    sd::testing::TestDatabase db = sd::testing::PgServer::Get().CreateDatabase();

    const std::string& url() const { return db.url; }
    Table Query(const std::string& sql) const { return sd::testing::PgServer::Get().Query(db.name, sql); }
    void Exec(const std::string& sql) const { sd::testing::PgServer::Get().Exec(db.name, sql); }
};

// Session is one connection kept open across statements, for what must outlive a statement
// (an advisory lock held by "another process").
class Session {
public:
    explicit Session(const std::string& url) : conn_(PQconnectdb(url.c_str()), &PQfinish) {
        if (PQstatus(conn_.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn_.get()));
    }
    void Exec(const std::string& sql) {
        std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn_.get(), sql.c_str()), &PQclear);
        auto status = PQresultStatus(res.get());
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            throw std::runtime_error(sql + ": " + PQresultErrorMessage(res.get()));
        }
    }

private:
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
};

}  // namespace migrate_testing
