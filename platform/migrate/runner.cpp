#include "platform/migrate/runner.hpp"

#include <libpq-fe.h>

#include <charconv>

#include "platform/migrate/data_source.hpp"

namespace platform::migrate {
namespace {

constexpr std::string_view kLock = "SELECT pg_advisory_lock($1)";
constexpr std::string_view kUnlock = "SELECT pg_advisory_unlock($1)";

Error StatementFailure(std::string_view summary, std::string_view statement, const Failure& f) {
    return StatementError{std::string(summary), 0, std::string(statement), f.server.text}.ToError();
}

// ErrorOf is the error a result holds, if any, for Join.
template <class T>
std::optional<Error> ErrorOf(const std::expected<T, Error>& result) {
    return result ? std::nullopt : std::optional<Error>(result.error());
}

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

std::string QuoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string Runner::TableName() const { return QuoteIdentifier(schema_) + "." + QuoteIdentifier(table_); }

Result<Runner> Runner::New(Source source, std::string_view dataSource, Options options) {
    auto scheme = SchemeOf(dataSource);
    if (!scheme) return std::unexpected(Wrap("failed to parse scheme from database URL: ", scheme.error()));
    if (*scheme != "postgres" && *scheme != "postgresql") {
        return Fail(Code::invalid, "database driver: unknown driver " + *scheme + " (forgotten import?)");
    }
    // Up to the version table, a failure means the database cannot be used at all (unavailable);
    // the version table refused (no CREATE on the schema) is the first migration step failing.
    auto openFailed = [&](const Error& cause, Code code = Code::unavailable) {
        return std::unexpected(
            Error(code, "failed to open database, " + Quote(Redacted(dataSource)) + ": " + cause.message));
    };

    auto session = Session::Connect(ConnectionURL(dataSource));
    if (!session) return openFailed(session.error());
    Runner runner(std::move(source), std::move(*session), options);

    runner.databaseName_ = DatabasePath(dataSource);
    if (runner.databaseName_.empty()) {
        constexpr std::string_view sql = "SELECT CURRENT_DATABASE()";
        auto res = runner.session_.Exec(sql);
        if (!res) return openFailed(StatementFailure("", sql, res.error()));
        if (PQntuples(res->get()) > 0) runner.databaseName_ = PQgetvalue(res->get(), 0, 0);
        if (runner.databaseName_.empty()) return openFailed(Error("no database name"));
    }
    {
        constexpr std::string_view sql = "SELECT CURRENT_SCHEMA()";
        auto res = runner.session_.Exec(sql);
        if (!res) return openFailed(StatementFailure("", sql, res.error()));
        if (PQntuples(res->get()) == 0 || PQgetisnull(res->get(), 0, 0)) return openFailed(Error("no schema"));
        runner.schema_ = PQgetvalue(res->get(), 0, 0);
    }
    runner.lockId_ = LockId(runner.schema_, runner.table_, runner.databaseName_);

    if (auto locked = runner.Lock(std::nullopt); !locked) return openFailed(locked.error());
    Status ensured = runner.EnsureVersionTable();
    Status unlocked = runner.Unlock();
    if (std::optional<Error> failed = Join(ErrorOf(ensured), ErrorOf(unlocked))) {
        return openFailed(*failed, Code::internal);
    }
    return runner;
}

Status Runner::Lock(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::vector<std::string> params{std::to_string(lockId_)};
    if (!deadline) {
        auto res = session_.Exec(kLock, params);
        if (!res) return std::unexpected(StatementFailure("try lock failed", kLock, res.error()));
        return {};
    }
    auto res = session_.ExecBefore(kLock, params, *deadline);
    if (!res) return std::unexpected(StatementFailure("try lock failed", kLock, res.error()));
    if (!res->has_value()) return Fail(Code::deadline, "timeout: can't acquire database lock");
    return {};
}

Status Runner::Unlock() {
    auto res = session_.Exec(kUnlock, {std::to_string(lockId_)});
    if (!res) return std::unexpected(StatementFailure("", kUnlock, res.error()));
    return {};
}

Status Runner::EnsureVersionTable() {
    constexpr std::string_view count =
        "SELECT COUNT(1) FROM information_schema.tables WHERE table_schema = $1 AND table_name = $2 LIMIT 1";
    auto res = session_.Exec(count, {schema_, table_});
    if (!res) return std::unexpected(StatementFailure("", count, res.error()));
    if (PQntuples(res->get()) == 1 && std::string_view(PQgetvalue(res->get(), 0, 0)) == "1") return {};
    std::string create =
        "CREATE TABLE IF NOT EXISTS " + TableName() + " (version bigint not null primary key, dirty boolean not null)";
    if (auto created = session_.Exec(create); !created) {
        return std::unexpected(StatementFailure("", create, created.error()));
    }
    return {};
}

Result<State> Runner::ReadState() {
    std::string sql = "SELECT version, dirty FROM " + TableName() + " LIMIT 1";
    auto res = session_.Exec(sql);
    State state;
    if (!res) {
        if (res.error().sqlstate == "42P01") return state;  // undefined_table: nothing applied yet
        return std::unexpected(StatementFailure("", sql, res.error()));
    }
    if (PQntuples(res->get()) == 0) return state;
    std::string_view text = PQgetvalue(res->get(), 0, 0);
    std::int64_t version = 0;
    std::from_chars(text.data(), text.data() + text.size(), version);
    state.version = static_cast<std::uint64_t>(version);
    state.dirty = std::string_view(PQgetvalue(res->get(), 0, 1)) == "t";
    return state;
}

Status Runner::WriteState(std::uint64_t version, bool dirty) {
    auto begin = session_.Exec("BEGIN");
    if (!begin) return Fail("transaction start failed (details: " + begin.error().server.text + ")");
    std::string truncate = "TRUNCATE " + TableName();
    std::string insert = "INSERT INTO " + TableName() + " (version, dirty) VALUES ($1, $2)";
    auto rollback = [&](std::string_view statement, const Failure& failure) -> Status {
        Error error = StatementFailure("", statement, failure);
        if (auto rb = session_.Exec("ROLLBACK"); !rb) {
            error = *Join(error, StatementFailure("", "ROLLBACK", rb.error()));
        }
        return std::unexpected(error);
    };
    if (auto res = session_.Exec(truncate); !res) return rollback(truncate, res.error());
    if (auto res = session_.Exec(insert, {std::to_string(version), dirty ? "true" : "false"}); !res) {
        return rollback(insert, res.error());
    }
    auto commit = session_.Exec("COMMIT");
    if (!commit) return Fail("transaction commit failed (details: " + commit.error().server.text + ")");
    // COMMIT of a transaction that failed on the server answers ROLLBACK instead of failing.
    if (std::string_view(PQcmdStatus(commit->get())) == "ROLLBACK") {
        return Fail("transaction commit failed (details: the server rolled the transaction back)");
    }
    return {};
}

Status Runner::Run(std::string_view text) {
    if (IsBlank(text)) return {};
    auto res = session_.ExecSimple(text);
    if (!res) return std::unexpected(MigrationFailure(text, res.error().server).ToError());
    return {};
}

Result<UpOutcome> Runner::Up() {
    if (auto locked = Lock(std::chrono::steady_clock::now() + options_.lockTimeout); !locked) {
        return std::unexpected(locked.error());
    }
    Result<UpOutcome> outcome = UpLocked();
    Status unlocked = Unlock();
    if (!unlocked) return std::unexpected(*Join(ErrorOf(outcome), unlocked.error()));
    return outcome;
}

Result<UpOutcome> Runner::UpLocked() {
    auto state = ReadState();
    if (!state) return std::unexpected(state.error());
    std::optional<std::uint64_t> next;
    if (!state->version) {
        next = source_.First();
    } else {
        std::uint64_t current = *state->version;
        if (state->dirty) return Fail("Dirty database version " + std::to_string(current) + ". Fix and force version.");
        if (!source_.Has(current)) {
            return Fail("no migration found for version " + std::to_string(current) + ": " +
                        source_.ReadDown(current).error().message);
        }
        next = source_.Next(current);
    }
    if (!next) return UpOutcome::NoChange;
    for (; next; next = source_.Next(*next)) {
        std::uint64_t version = *next;
        if (auto written = WriteState(version, true); !written) return std::unexpected(written.error());
        // A version that only has a down file moves the version without running anything.
        if (source_.HasUp(version)) {
            auto text = source_.ReadUp(version);
            if (!text) return std::unexpected(text.error());
            if (auto ran = Run(*text); !ran) return std::unexpected(ran.error());
        }
        if (auto written = WriteState(version, false); !written) return std::unexpected(written.error());
    }
    return UpOutcome::Done;
}

}  // namespace platform::migrate
