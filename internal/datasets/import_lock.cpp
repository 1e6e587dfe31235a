#include "internal/datasets/import_lock.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>

#include "platform/pg/context.hpp"
#include "internal/datasets/file_check.hpp"
#include "platform/pg/result.hpp"

namespace showdial::datasets {
namespace {

using platform::pg::Context;

constexpr std::string_view kPrefix = "showdial-datasets pid=";
constexpr std::string_view kHost = " host=";
// PostgreSQL keeps 63 bytes of an application_name.
constexpr std::size_t kNameMax = 63;

std::string ThisHost() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

std::string ThisName() {
    std::string out = std::string(kPrefix) + std::to_string(::getpid()) + std::string(kHost) + ThisHost();
    if (out.size() > kNameMax) out.resize(kNameMax);
    return out;
}

// An import's process is there when its pid names a showdial-datasets process (the kernel keeps
// the first 15 bytes of the name).
bool ProcessAlive(long pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name)) return true;  // cannot tell: take it for alive
    return name.starts_with("showdial-datase");
}

constexpr const char* kHolder = R"sql(
SELECT a.pid, coalesce(a.application_name, '') FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid
WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1 AND l.database = (
    SELECT oid FROM pg_database WHERE datname = current_database())
  AND ((l.classid::int8 << 32) | l.objid::int8) = $1
)sql";

constexpr int kGraceSeconds = 3;  // the server's client check runs every second
constexpr std::string_view kLockNotAvailable = "55P03";

// WaitForLock waits up to `timeout` (a PostgreSQL interval) for the lock: true when taken, false
// when the wait ran out.
platform::Result<bool> WaitForLock(platform::pg::Conn& conn, const std::string& timeout) {
    if (auto s = conn.ExecSimple(Context::Background(), "SET lock_timeout = '" + timeout + "'"); !s) {
        return std::unexpected(s.error());
    }
    auto waited = conn.ExecSimple(Context::Background(), "SELECT pg_advisory_lock(" + std::to_string(kImportLockKey) + ")");
    if (auto s = conn.ExecSimple(Context::Background(), "SET lock_timeout = 0"); !s) return std::unexpected(s.error());
    if (waited) return true;
    if (waited.error().sqlstate == kLockNotAvailable) return false;
    return std::unexpected(platform::Wrap("wait for the import lock: ", waited.error()));
}

}  // namespace

std::string SessionSettings() {
    std::string name = ThisName();
    // The name is our own pid and host name; quotes are doubled all the same.
    std::string quoted;
    for (char c : name) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return "SET application_name = '" + quoted + "'; SET client_connection_check_interval = '1s'";
}

std::optional<ImportOwner> ParseOwner(std::string_view name) {
    if (!name.starts_with(kPrefix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    ImportOwner owner;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), owner.pid);
    if (ec != std::errc() || owner.pid <= 0) return std::nullopt;
    std::string_view rest(end, static_cast<std::size_t>(name.data() + name.size() - end));
    if (!rest.starts_with(kHost)) return std::nullopt;
    owner.host = std::string(rest.substr(kHost.size()));
    return owner;
}

platform::Result<bool> TakeImportLock(platform::pg::Conn& conn, const Progress& progress) {
    bool locked = false;
    if (auto s = conn.QueryRow(Context::Background(), "SELECT pg_try_advisory_lock($1)", kImportLockKey).Scan(&locked);
        !s) {
        return std::unexpected(s.error());
    }
    if (locked) return true;

    std::int32_t backend = 0;
    std::string name;
    auto holder = conn.QueryRow(Context::Background(), kHolder, kImportLockKey).Scan(&backend, &name);
    if (!holder) return false;  // let go meanwhile, or not visible to us: a running import
    auto owner = ParseOwner(name);
    const std::string ours = ThisName();
    auto self = ParseOwner(ours);
    if (!owner || !self || owner->host != self->host || ProcessAlive(owner->pid)) {
        // Not known to be gone (another host's import, or a live one): a killed client's session
        // ends within the server's client check, so the lock is waited for a little longer.
        progress.Say("the import lock is held (backend " + std::to_string(backend) + ", \"" + Shown(name) +
                     "\"): waiting up to " + std::to_string(kGraceSeconds) + " s for it");
        return WaitForLock(conn, std::to_string(kGraceSeconds) + "s");
    }

    progress.Say("the import of process " + std::to_string(owner->pid) +
                 " on this host is gone, but its database session (backend " + std::to_string(backend) +
                 ") still holds the import lock: ending that session and waiting for the lock");
    bool ended = false;
    if (auto s = conn.QueryRow(Context::Background(), "SELECT pg_terminate_backend($1, 10000)", backend).Scan(&ended);
        !s) {
        return std::unexpected(platform::Wrap("end the dead import's session: ", s.error()));
    }
    auto taken = WaitForLock(conn, "60s");
    if (taken && !*taken) return platform::Fail("the dead import's session still held the import lock after 60 s");
    return taken;
}

}  // namespace showdial::datasets
