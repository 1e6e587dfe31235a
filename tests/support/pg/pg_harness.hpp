// A real PostgreSQL 15 server for tests. The first call to PgServer::Get() in a test process
// starts a throwaway cluster in a fresh temporary directory on a free loopback port (password
// authentication, scram-sha-256, no fsync); it is stopped and removed when the process exits, and a
// watchdog process removes it too if the test process dies without running its exit handlers.
// As root, initdb and pg_ctl run as the "postgres" user, since PostgreSQL refuses to run as root.
//
// Each suite takes its own database with CreateDatabase(), so suites and test processes never
// see each other's rows. Failures to start or to run SQL throw std::runtime_error, which GoogleTest
// reports as a failure of the test that asked.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sd::testing {

// A fresh database and the ways to address it.
struct TestDatabase {
    std::string name;
    std::string url;       // postgres://postgres:PASSWORD@127.0.0.1:PORT/NAME?sslmode=disable
    std::string keywords;  // host=127.0.0.1 port=PORT user=postgres password=PASSWORD dbname=NAME sslmode=disable
};

// One result row: each column's text form, nullopt for NULL.
using SqlRow = std::vector<std::optional<std::string>>;

class PgServer {
public:
    // Get starts the server on first use; later calls return the same one.
    static PgServer& Get();
    // StartOwn starts a cluster of the caller's own, apart from the shared one, for a test that
    // stops and starts PostgreSQL under a running server; it is removed when the object goes.
    static std::unique_ptr<PgServer> StartOwn();
    // StartReplica makes a streaming replica of this server (pg_basebackup -R: a hot standby
    // that follows it), started on a port of its own, with the same user and password; it is
    // removed when the object goes. Its databases are the primary's, read only.
    std::unique_ptr<PgServer> StartReplica() const;

    // StopServer shuts the cluster down as an operator would (pg_ctl stop -m fast: sessions are
    // ended); StartServer brings it back on the same port with the same data.
    void StopServer();
    void StartServer();

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::filesystem::path& dir() const { return dir_; }

    // CreateDatabase makes a new, empty database owned by the superuser.
    TestDatabase CreateDatabase();

    // URL and Keywords address any database of this server as the superuser.
    std::string URL(const std::string& dbname) const;
    std::string Keywords(const std::string& dbname) const;

    // Query runs sql (one or more statements, no parameters) in dbname and returns the rows of
    // the last statement as text.
    std::vector<SqlRow> Query(const std::string& dbname, const std::string& sql);
    // Exec runs sql and discards any rows.
    void Exec(const std::string& dbname, const std::string& sql);
    // Scalar returns the first column of the first row ("" for NULL); throws when there is none.
    std::string Scalar(const std::string& dbname, const std::string& sql);
    // ExecFile runs a whole SQL file as one text.
    void ExecFile(const std::string& dbname, const std::filesystem::path& file);
    // Migrate runs the project's migrations (cmd/database/migrations/*.up.sql) in dbname in
    // order; with `before`, only those whose file name sorts below it (the schema as it was then).
    void Migrate(const std::string& dbname, std::string_view before = {});
    // CreateMigratedDatabase is CreateDatabase and then Migrate.
    TestDatabase CreateMigratedDatabase(std::string_view before = {});

    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

private:
    PgServer();
    explicit PgServer(const PgServer* primary);
    // MakeDir makes the cluster's directory and the watchdog; Start then fills it with initdb,
    // StartFollowing with a base backup of `primary`.
    void MakeDir();
    void Start();
    void StartFollowing(const PgServer& primary);
    void Listen();
    void Stop();
    // Launch runs pg_ctl start on port_ with the cluster's options; reports whether it came up.
    bool Launch();

    std::filesystem::path dir_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    std::string user_ = "postgres";
    std::string password_;
    int owner_pid_ = 0;
    int databases_ = 0;
    bool running_ = false;
};

}  // namespace sd::testing
