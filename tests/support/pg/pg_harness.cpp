#include "tests/support/pg/pg_harness.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace sd::testing {

namespace {

namespace fs = std::filesystem;

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";

bool IsRoot() { return geteuid() == 0; }

std::string RandomHex(int bytes) {
    std::random_device rd;
    std::string out;
    const char* digits = "0123456789abcdef";
    for (int i = 0; i < bytes; ++i) {
        const unsigned v = rd() & 0xff;
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("bind: " + std::string(std::strerror(errno)));
    }
    close(fd);
    return ntohs(addr.sin_port);
}

// Run executes argv (as the postgres user when we are root), output appended to log; returns the
// exit status.
int Run(std::vector<std::string> argv, const fs::path& log) {
    if (IsRoot()) argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct ConnCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultCloser {
    void operator()(PGresult* r) const { PQclear(r); }
};

std::string Quote(const std::string& v) {
    std::string out = "'";
    for (char c : v) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

}  // namespace

PgServer& PgServer::Get() {
    static PgServer server;
    return server;
}

PgServer::PgServer() : owner_pid_(getpid()) { Start(); }

PgServer::PgServer(const PgServer* primary) : owner_pid_(getpid()) { StartFollowing(*primary); }

std::unique_ptr<PgServer> PgServer::StartOwn() { return std::unique_ptr<PgServer>(new PgServer()); }

std::unique_ptr<PgServer> PgServer::StartReplica() const { return std::unique_ptr<PgServer>(new PgServer(this)); }

void PgServer::StopServer() {
    if (!running_) return;
    if (Run({std::string(kBin) + "pg_ctl", "-D", (dir_ / "data").string(), "-w", "-t", "60", "-m", "fast", "stop"},
            dir_ / "server.log") != 0) {
        throw std::runtime_error("pg_ctl stop failed:\n" + ReadFile(dir_ / "server.log"));
    }
    running_ = false;
}

void PgServer::StartServer() {
    if (running_) return;
    running_ = Launch();
    if (!running_) throw std::runtime_error("pg_ctl start failed:\n" + ReadFile(dir_ / "server.log"));
}

bool PgServer::Launch() {
    const std::string opts = "-p " + std::to_string(port_) + " -c listen_addresses=127.0.0.1 -k " + dir_.string() +
                             " -c fsync=off -c synchronous_commit=off -c full_page_writes=off" +
                             " -c max_connections=300 -c shared_buffers=32MB";
    return Run({std::string(kBin) + "pg_ctl", "-D", (dir_ / "data").string(), "-w", "-t", "60", "-l",
                (dir_ / "server.log").string(), "-o", opts, "start"},
               dir_ / "server.log") == 0;
}

PgServer::~PgServer() {
    // A forked child (death tests) inherits this object: only the process that started the
    // server stops it.
    if (getpid() == owner_pid_) Stop();
}

void PgServer::MakeDir() {
    const fs::path base = IsRoot() ? fs::path("/tmp") : fs::temp_directory_path();
    std::string templ = (base / "sd-pg-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    dir_ = templ;
    if (password_.empty()) password_ = RandomHex(16);
    const fs::path pwfile = dir_ / "pwfile";
    std::ofstream(pwfile) << password_ << "\n";
    if (IsRoot()) {
        const passwd* pw = getpwnam("postgres");
        if (!pw) throw std::runtime_error("no postgres user to run the test server as");
        if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0 || chown(pwfile.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            throw std::runtime_error("chown: " + std::string(std::strerror(errno)));
        }
    }
    fs::permissions(dir_, fs::perms::owner_all);
    const fs::path log = dir_ / "server.log";
    {
        std::ofstream touch(log);
    }
    if (IsRoot()) {
        const passwd* pw = getpwnam("postgres");
        (void)!chown(log.c_str(), pw->pw_uid, pw->pw_gid);
    }

    // The watchdog cleans up if this process dies without its exit handlers (a crash, an abort
    // under a sanitizer); after a normal exit it finds nothing left to do.
    {
        const std::string asUser = IsRoot() ? "/usr/sbin/runuser -u postgres -- " : "";
        const std::string script = "while kill -0 " + std::to_string(getpid()) + " 2>/dev/null; do sleep 0.5; done; " +
                                   "if [ -d '" + dir_.string() + "/data' ]; then " + asUser + kBin + "pg_ctl -D '" +
                                   dir_.string() + "/data' -m immediate stop; fi; rm -rf '" + dir_.string() + "'";
        std::vector<std::string> argv = {"/bin/sh", "-c", script};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        pid_t pid = 0;
        posix_spawn(&pid, "/bin/sh", &fa, &attr, args.data(), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
    }
}

void PgServer::Start() {
    MakeDir();
    const fs::path log = dir_ / "server.log";
    const fs::path pwfile = dir_ / "pwfile";
    const std::string data = (dir_ / "data").string();
    if (Run({std::string(kBin) + "initdb", "-D", data, "-U", user_, "--pwfile=" + pwfile.string(), "-A",
             "scram-sha-256", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"},
            log) != 0) {
        throw std::runtime_error("initdb failed:\n" + ReadFile(log));
    }
    Listen();
}

void PgServer::StartFollowing(const PgServer& primary) {
    password_ = primary.password_;
    user_ = primary.user_;
    MakeDir();
    const fs::path log = dir_ / "server.log";
    // -R writes standby.signal and primary_conninfo (from -d, password included): the copy starts
    // as a hot standby streaming from the primary.
    if (Run({std::string(kBin) + "pg_basebackup", "-D", (dir_ / "data").string(), "-R", "-X", "stream",
             "--no-sync", "-c", "fast", "-d", primary.Keywords("postgres")},
            log) != 0) {
        throw std::runtime_error("pg_basebackup failed:\n" + ReadFile(log));
    }
    Listen();
}

void PgServer::Listen() {
    const fs::path log = dir_ / "server.log";
    // The free port may be taken between probing and binding: try a few.
    for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
        port_ = FreePort();
        running_ = Launch();
    }
    if (!running_) throw std::runtime_error("pg_ctl start failed:\n" + ReadFile(log));
}

void PgServer::Stop() {
    if (running_) {
        Run({std::string(kBin) + "pg_ctl", "-D", (dir_ / "data").string(), "-m", "immediate", "stop"},
            "/dev/null");
        running_ = false;
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string PgServer::URL(const std::string& dbname) const {
    return "postgres://" + user_ + ":" + password_ + "@" + host_ + ":" + std::to_string(port_) + "/" + dbname +
           "?sslmode=disable";
}

std::string PgServer::Keywords(const std::string& dbname) const {
    return "host=" + host_ + " port=" + std::to_string(port_) + " user=" + user_ + " password=" + Quote(password_) +
           " dbname=" + dbname + " sslmode=disable";
}

TestDatabase PgServer::CreateDatabase() {
    static std::mutex mu;
    int n = 0;
    {
        std::lock_guard lk(mu);
        n = ++databases_;
    }
    const std::string name = "sd_test_" + std::to_string(n);
    Exec("postgres", "CREATE DATABASE " + name);
    return TestDatabase{name, URL(name), Keywords(name)};
}

std::vector<SqlRow> PgServer::Query(const std::string& dbname, const std::string& sql) {
    std::unique_ptr<PGconn, ConnCloser> conn(PQconnectdb(Keywords(dbname).c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw std::runtime_error("test server: cannot connect: " + std::string(PQerrorMessage(conn.get())));
    }
    std::unique_ptr<PGresult, ResultCloser> res(PQexec(conn.get(), sql.c_str()));
    const ExecStatusType st = PQresultStatus(res.get());
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK && st != PGRES_EMPTY_QUERY) {
        throw std::runtime_error("test server: " + sql + ": " + PQresultErrorMessage(res.get()));
    }
    std::vector<SqlRow> rows;
    for (int r = 0; r < PQntuples(res.get()); ++r) {
        SqlRow row;
        for (int c = 0; c < PQnfields(res.get()); ++c) {
            if (PQgetisnull(res.get(), r, c)) {
                row.emplace_back(std::nullopt);
            } else {
                row.emplace_back(std::string(PQgetvalue(res.get(), r, c), PQgetlength(res.get(), r, c)));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void PgServer::Exec(const std::string& dbname, const std::string& sql) { (void)Query(dbname, sql); }

std::string PgServer::Scalar(const std::string& dbname, const std::string& sql) {
    auto rows = Query(dbname, sql);
    if (rows.empty() || rows[0].empty()) throw std::runtime_error("test server: no value from: " + sql);
    return rows[0][0].value_or("");
}

void PgServer::ExecFile(const std::string& dbname, const fs::path& file) {
    if (!fs::exists(file)) throw std::runtime_error("no such SQL file: " + file.string());
    Exec(dbname, ReadFile(file));
}

void PgServer::Migrate(const std::string& dbname, std::string_view before) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(SD_SOURCE_DIR) / "cmd/database/migrations")) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".up.sql") && (before.empty() || name < before)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) ExecFile(dbname, file);
}

TestDatabase PgServer::CreateMigratedDatabase(std::string_view before) {
    TestDatabase db = CreateDatabase();
    Migrate(db.name, before);
    return db;
}

}  // namespace sd::testing
