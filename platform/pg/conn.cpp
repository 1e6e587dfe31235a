#include "platform/pg/conn.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <thread>

#include "platform/pg/config.hpp"
#include "platform/pg/detail/params.hpp"
#include "platform/pg/detail/redact.hpp"
#include "platform/pg/detail/wait.hpp"
#include "platform/pg/tx.hpp"

namespace platform::pg {

namespace {

using detail::CacheKey;
using detail::Params;
using detail::Waited;

constexpr const char* kInvalidStatementName = "26000";

// How long a cancelled statement may take to end before its connection is given up: a server
// that answers at all confirms a cancel within milliseconds.
constexpr std::chrono::milliseconds kCancelGrace{300};

bool ResultOK(const PGresult* r) {
    const ExecStatusType s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_EMPTY_QUERY;
}

bool IsCode(const PGresult* r, const char* code) {
    const char* c = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return c && std::strcmp(c, code) == 0;
}

// ConnectDeadline is the earlier of the context's deadline and connect_timeout from now (libpq
// leaves that setting to the caller when the connect is driven by polling).
std::optional<std::chrono::steady_clock::time_point> ConnectDeadline(const Context& ctx, const ConnParams& params) {
    std::optional<std::chrono::steady_clock::time_point> end = ctx.deadline;
    for (const auto& [k, v] : params) {
        if (k != "connect_timeout") continue;
        const long seconds = std::atol(v.c_str());
        if (seconds <= 0) break;
        // libpq's own floor: a shorter time-out would fail on an ordinary busy network.
        const auto own = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(2L, seconds));
        if (!end || own < *end) end = own;
        break;
    }
    return end;
}

// libpq prints the server's notices (and the last word of a session the server ends) on standard
// error, where only log lines belong; the callers that want them install their own processor.
void IgnoreNotice(void*, const char*) {}

struct ConnCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};

// SendCancel asks the server to cancel what the connection runs. libpq's cancel request blocks
// until the server has read it, which a frozen server never does, so it runs on a thread of its
// own that owns its copy of the cancel key and ends when the server answers or goes away. The
// future is ready once the server has passed the cancel on.
std::future<void> SendCancel(PGconn* conn) {
    struct CancelFree {
        void operator()(PGcancel* c) const { PQfreeCancel(c); }
    };
    std::promise<void> sent;
    std::future<void> done = sent.get_future();
    std::unique_ptr<PGcancel, CancelFree> cancel(PQgetCancel(conn));
    if (!cancel) {
        sent.set_value();
        return done;
    }
    std::thread([c = std::move(cancel), sent = std::move(sent)]() mutable {
        char message[256];
        PQcancel(c.get(), message, sizeof message);
        sent.set_value();
    }).detach();
    return done;
}

}  // namespace

Conn::Conn(Key, PGconn* conn)
    : conn_(conn), created_(std::chrono::steady_clock::now()), expires_(created_), idleSince_(created_) {}

Conn::~Conn() {
    if (conn_) PQfinish(conn_);
}

platform::Result<std::unique_ptr<Conn>> Conn::Connect(const Context& ctx, const ConnParams& params) {
    if (auto ended = detail::Ended(ctx); ended != Waited::Ready) return std::unexpected(detail::WaitError(ended));
    std::vector<const char*> keys, values;
    std::string password;
    for (const auto& [k, v] : params) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
        if (k == "password") password = v;
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    auto fail = [&](const PGconn* c) {
        // A server that cannot be reached or refuses the session is out of reach for now.
        return platform::Fail(platform::Code::unavailable, RedactSecret(ErrorOf(nullptr, c).message, password));
    };
    std::unique_ptr<PGconn, ConnCloser> conn(PQconnectStartParams(keys.data(), values.data(), 0));
    if (!conn) return platform::Fail("out of memory connecting to database");
    if (PQstatus(conn.get()) == CONNECTION_BAD) return fail(conn.get());
    const auto end = ConnectDeadline(ctx, params);
    Context bounded = ctx;
    bounded.deadline = end;
    // As libpq asks: after the start, wait for the socket to become writable, then poll.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) return fail(conn.get());
        const Waited w = detail::WaitSocket(PQsocket(conn.get()), state == PGRES_POLLING_WRITING, bounded);
        if (w == Waited::Deadline && !(ctx.deadline && end == ctx.deadline))
            return platform::Fail(platform::Code::unavailable, "timeout expired");
        if (w != Waited::Ready) return std::unexpected(detail::WaitError(w));
        state = PQconnectPoll(conn.get());
    }
    if (PQsetnonblocking(conn.get(), 1) != 0) return fail(conn.get());
    PQsetNoticeProcessor(conn.get(), IgnoreNotice, nullptr);
    return std::make_unique<Conn>(Key{}, conn.release());
}

platform::Result<std::unique_ptr<Conn>> Conn::Connect(const Context& ctx, std::string_view dataSource) {
    auto params = ParseDataSource(dataSource);
    if (!params) return std::unexpected(params.error());
    return Connect(ctx, ToLibpqParams(*params));
}

bool Conn::Broken() const {
    return abandoned_ || PQstatus(conn_) != CONNECTION_OK || PQtransactionStatus(conn_) != PQTRANS_IDLE ||
           PQpipelineStatus(conn_) != PQ_PIPELINE_OFF;
}

bool Conn::Lost() const { return PQstatus(conn_) == CONNECTION_BAD; }

bool Conn::Alive() {
    if (Broken()) return false;
    // Notices and setting reports may arrive at any time. A session the server ended has sent a
    // last message and closed the socket: the read after the message meets the end of file,
    // which leaves the connection bad. A few rounds suffice for what an idle session receives.
    for (int round = 0; round < 4 && detail::Readable(PQsocket(conn_)); ++round) {
        if (PQconsumeInput(conn_) == 0) return false;
    }
    return PQstatus(conn_) == CONNECTION_OK && !PQisBusy(conn_);
}

platform::Error Conn::Abandon(Waited w) {
    if (w == Waited::Failed) {
        abandoned_ = true;
        return detail::WaitError(w);
    }
    std::future<void> cancelled = SendCancel(conn_);
    // A cancelled statement answers with its error; read it so the session can go on. A pipeline
    // or a half-sent statement is not worth restoring.
    const auto grace = std::chrono::steady_clock::now() + kCancelGrace;
    bool settled = PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && PQflush(conn_) == 0;
    while (settled) {
        while (settled && PQisBusy(conn_)) {
            settled = detail::WaitSocket(PQsocket(conn_), false, Context::Background(), grace) == Waited::Ready &&
                      PQconsumeInput(conn_) == 1;
        }
        if (!settled) break;
        ResultPtr r(PQgetResult(conn_));
        if (!r) break;
    }
    // The statement may have ended on its own just before the cancel: a cancel still on its way
    // would then hit the next statement, so the session is kept only once the cancel has landed.
    if (settled) settled = cancelled.wait_until(grace) == std::future_status::ready;
    if (!settled) abandoned_ = true;
    return detail::WaitError(w);
}

platform::Status Conn::Flush(const Context& ctx) {
    for (;;) {
        const int f = PQflush(conn_);
        if (f == 0) return {};
        if (f < 0) return std::unexpected(ErrorOf(nullptr, conn_));
        const Waited w = detail::WaitSocket(PQsocket(conn_), true, ctx);
        if (w != Waited::Ready) {
            // The server has part of a message: the session cannot be used again.
            abandoned_ = true;
            return std::unexpected(Abandon(w));
        }
        // Reading while we write keeps a server that answers early from blocking on us.
        if (PQconsumeInput(conn_) == 0) return std::unexpected(ErrorOf(nullptr, conn_));
    }
}

platform::Result<ResultPtr> Conn::NextResult(const Context& ctx) {
    while (PQisBusy(conn_)) {
        const Waited w = detail::WaitSocket(PQsocket(conn_), false, ctx);
        if (w != Waited::Ready) return std::unexpected(Abandon(w));
        if (PQconsumeInput(conn_) == 0) return std::unexpected(ErrorOf(nullptr, conn_));
    }
    return ResultPtr(PQgetResult(conn_));
}

platform::Result<ResultPtr> Conn::Await(const Context& ctx) {
    if (auto sent = Flush(ctx); !sent) return std::unexpected(sent.error());
    ResultPtr kept;
    for (;;) {
        auto r = NextResult(ctx);
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
        const ExecStatusType s = PQresultStatus(r->get());
        if (!kept || ResultOK(kept.get())) kept = std::move(*r);
        // A copy hands the connection to the caller, who reads or writes the data itself.
        if (s == PGRES_COPY_IN || s == PGRES_COPY_OUT || s == PGRES_COPY_BOTH) break;
    }
    if (!kept) return std::unexpected(ErrorOf(nullptr, conn_));
    return kept;
}

platform::Result<const std::string*> Conn::PreparedName(const Context& ctx, std::string_view sql,
                                                        std::span<const unsigned> types) {
    CacheKey(keyScratch_, sql, types);
    if (auto it = statements_.find(keyScratch_); it != statements_.end()) return &it->second;
    std::string key = keyScratch_;
    std::string name = "sd_" + std::to_string(++lastStatement_);
    const std::string text(sql);
    if (PQsendPrepare(conn_, name.c_str(), text.c_str(), static_cast<int>(types.size()), types.data()) != 1) {
        return std::unexpected(ErrorOf(nullptr, conn_));
    }
    auto r = Await(ctx);
    if (!r) return std::unexpected(r.error());
    if (PQresultStatus(r->get()) != PGRES_COMMAND_OK) return std::unexpected(ErrorOf(r->get(), conn_));
    auto [it, _] = statements_.emplace(std::move(key), std::move(name));
    return &it->second;
}

platform::Result<ResultPtr> Conn::Run(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    if (auto ended = detail::Ended(ctx); ended != Waited::Ready) return std::unexpected(detail::WaitError(ended));
    const Params p(args);
    for (int attempt = 0;; ++attempt) {
        auto name = PreparedName(ctx, sql, p.types.span());
        if (!name) return std::unexpected(name.error());
        if (PQsendQueryPrepared(conn_, (*name)->c_str(), p.Count(), p.values.data(), p.lengths.data(), p.formats.data(),
                                1) != 1) {
            return std::unexpected(ErrorOf(nullptr, conn_));
        }
        auto r = Await(ctx);
        if (!r) return r;
        if (ResultOK(r->get())) return r;
        // Someone dropped the session's statements (DISCARD ALL, DEALLOCATE): prepare again once.
        if (attempt == 0 && IsCode(r->get(), kInvalidStatementName)) {
            statements_.erase(CacheKey(sql, p.types.span()));
            continue;
        }
        return std::unexpected(ErrorOf(r->get(), conn_));
    }
}

platform::Result<CommandTag> Conn::ExecArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    auto r = Run(ctx, sql, args);
    if (!r) return std::unexpected(r.error());
    return CommandTag(PQcmdStatus(r->get()));
}

platform::Result<Rows> Conn::QueryArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    auto r = Run(ctx, sql, args);
    if (!r) return std::unexpected(r.error());
    return Rows(std::move(*r));
}

Row Conn::QueryRowArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    return Row(Run(ctx, sql, args));
}

platform::Result<CommandTag> Conn::ExecSimple(const Context& ctx, std::string_view sql, ServerError* details) {
    if (auto ended = detail::Ended(ctx); ended != Waited::Ready) return std::unexpected(detail::WaitError(ended));
    const std::string text(sql);
    if (PQsendQuery(conn_, text.c_str()) != 1) return std::unexpected(ErrorOf(nullptr, conn_));
    auto r = Await(ctx);
    if (!r) return std::unexpected(r.error());
    if (ResultOK(r->get())) return CommandTag(PQcmdStatus(r->get()));
    if (details) *details = ServerErrorOf(r->get());
    return std::unexpected(ErrorOf(r->get(), conn_));
}

platform::Status Conn::Ping(const Context& ctx) {
    auto r = ExecSimple(ctx, "-- ping");
    if (!r) return std::unexpected(r.error());
    return {};
}

platform::Result<std::unique_ptr<Tx>> Conn::Begin(const Context& ctx) {
    auto r = ExecSimple(ctx, "begin");
    if (!r) return std::unexpected(r.error());
    return std::make_unique<Tx>(this, nullptr);
}

}  // namespace platform::pg
