#include "platform/pg/conn.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <cmath>
#include <cstring>

#include "platform/pg/config.hpp"
#include "platform/pg/redact.hpp"
#include "platform/pg/tx.hpp"

namespace platform::pg {

namespace {

constexpr const char* kInvalidStatementName = "26000";

bool ResultOK(const PGresult* r) {
    const ExecStatusType s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_EMPTY_QUERY;
}

bool IsCode(const PGresult* r, const char* code) {
    const char* c = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return c && std::strcmp(c, code) == 0;
}

void CacheKey(std::string& key, std::string_view sql, std::span<const unsigned> types) {
    key.assign(sql);
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(types.data()), types.size() * sizeof(unsigned));
}

std::string CacheKey(std::string_view sql, std::span<const unsigned> types) {
    std::string key;
    CacheKey(key, sql, types);
    return key;
}

// Slots holds n values in place when there are few (statements rarely have more than a handful
// of parameters), so laying out a statement's arguments allocates nothing. It stays where it is
// made: its data may point into itself.
template <class T>
class Slots {
public:
    explicit Slots(std::size_t n) : size_(n) {
        if (n > inline_.size()) {
            heap_.resize(n);
            data_ = heap_.data();
        }
    }
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
    T& operator[](std::size_t i) { return data_[i]; }
    const T* data() const { return data_; }
    std::span<const T> span() const { return {data_, size_}; }

private:
    std::array<T, 16> inline_{};
    std::vector<T> heap_;
    T* data_ = inline_.data();
    std::size_t size_;
};

// Params lays out the libpq arrays for one statement's arguments.
struct Params {
    Slots<unsigned> types;
    Slots<const char*> values;
    Slots<int> lengths;
    Slots<int> formats;
    int count;

    explicit Params(std::span<const Arg> args)
        : types(args.size()), values(args.size()), lengths(args.size()), formats(args.size()),
          count(static_cast<int>(args.size())) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            types[i] = args[i].Type();
            values[i] = args[i].IsNull() ? nullptr : args[i].Data();
            lengths[i] = args[i].Size();
            formats[i] = args[i].IsBinary() ? 1 : 0;
        }
    }
    explicit Params(const Batch::Item& item)
        : types(item.types.size()), values(item.types.size()), lengths(item.types.size()),
          formats(item.types.size()), count(static_cast<int>(item.types.size())) {
        for (std::size_t i = 0; i < item.types.size(); ++i) {
            types[i] = item.types[i];
            values[i] = item.nulls[i] ? nullptr : item.values[i].data();
            lengths[i] = static_cast<int>(item.values[i].size());
            formats[i] = item.formats[i];
        }
    }
    int Count() const { return count; }
};

// ConnectTimeout adds the context's remaining time as connect_timeout when it is shorter than the
// one given.
ConnParams WithContextTimeout(const Context& ctx, ConnParams params) {
    if (!ctx.deadline) return params;
    const auto left = std::chrono::duration<double>(*ctx.deadline - std::chrono::steady_clock::now()).count();
    const long seconds = std::max(2L, static_cast<long>(std::ceil(left)));
    for (auto& [k, v] : params) {
        if (k == "connect_timeout") {
            const long given = std::atol(v.c_str());
            if (given <= 0 || given > seconds) v = std::to_string(seconds);
            return params;
        }
    }
    params.emplace_back("connect_timeout", std::to_string(seconds));
    return params;
}

}  // namespace

Conn::Conn(Key, PGconn* conn)
    : conn_(conn), created_(std::chrono::steady_clock::now()), expires_(created_), idleSince_(created_) {}

Conn::~Conn() {
    if (conn_) PQfinish(conn_);
}

platform::Result<std::unique_ptr<Conn>> Conn::Connect(const Context& ctx, const ConnParams& given) {
    const ConnParams params = WithContextTimeout(ctx, given);
    std::vector<const char*> keys, values;
    std::string password;
    for (const auto& [k, v] : params) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
        if (k == "password") password = v;
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* raw = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!raw) return platform::Fail("out of memory connecting to database");
    if (PQstatus(raw) != CONNECTION_OK) {
        platform::Error err = ErrorOf(nullptr, raw);
        PQfinish(raw);
        return std::unexpected(platform::Error(RedactSecret(err.message, password)));
    }
    return std::make_unique<Conn>(Key{}, raw);
}

platform::Result<std::unique_ptr<Conn>> Conn::Connect(const Context& ctx, std::string_view dataSource) {
    auto params = ParseDataSource(dataSource);
    if (!params) return std::unexpected(params.error());
    return Connect(ctx, ToLibpqParams(*params));
}

bool Conn::Broken() const {
    return PQstatus(conn_) != CONNECTION_OK || PQtransactionStatus(conn_) != PQTRANS_IDLE ||
           PQpipelineStatus(conn_) != PQ_PIPELINE_OFF;
}

platform::Result<const std::string*> Conn::PreparedName(std::string_view sql, std::span<const unsigned> types) {
    CacheKey(keyScratch_, sql, types);
    if (auto it = statements_.find(keyScratch_); it != statements_.end()) return &it->second;
    std::string key = keyScratch_;
    std::string name = "sd_" + std::to_string(++lastStatement_);
    const std::string text(sql);
    ResultPtr r(PQprepare(conn_, name.c_str(), text.c_str(), static_cast<int>(types.size()), types.data()));
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) return std::unexpected(ErrorOf(r.get(), conn_));
    auto [it, _] = statements_.emplace(std::move(key), std::move(name));
    return &it->second;
}

platform::Result<ResultPtr> Conn::ExecPrepared(std::string_view sql, std::span<const Arg> args) {
    const Params p(args);
    for (int attempt = 0;; ++attempt) {
        auto name = PreparedName(sql, p.types.span());
        if (!name) return std::unexpected(name.error());
        ResultPtr r(PQexecPrepared(conn_, (*name)->c_str(), p.Count(), p.values.data(), p.lengths.data(),
                                   p.formats.data(), 1));
        if (r && ResultOK(r.get())) return r;
        // Someone dropped the session's statements (DISCARD ALL, DEALLOCATE): prepare again once.
        if (r && attempt == 0 && IsCode(r.get(), kInvalidStatementName)) {
            statements_.erase(CacheKey(sql, p.types.span()));
            continue;
        }
        return std::unexpected(ErrorOf(r.get(), conn_));
    }
}

platform::Result<CommandTag> Conn::ExecArgs(const Context&, std::string_view sql, std::span<const Arg> args) {
    auto r = ExecPrepared(sql, args);
    if (!r) return std::unexpected(r.error());
    return CommandTag(PQcmdStatus(r->get()));
}

platform::Result<Rows> Conn::QueryArgs(const Context&, std::string_view sql, std::span<const Arg> args) {
    auto r = ExecPrepared(sql, args);
    if (!r) return std::unexpected(r.error());
    return Rows(std::move(*r));
}

Row Conn::QueryRowArgs(const Context&, std::string_view sql, std::span<const Arg> args) {
    return Row(ExecPrepared(sql, args));
}

platform::Result<CommandTag> Conn::ExecSimple(const Context&, std::string_view sql, ServerError* details) {
    const std::string text(sql);
    ResultPtr r(PQexec(conn_, text.c_str()));
    if (r && ResultOK(r.get())) return CommandTag(PQcmdStatus(r.get()));
    if (details) *details = ServerErrorOf(r.get());
    return std::unexpected(ErrorOf(r.get(), conn_));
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

BatchResults Conn::SendBatch(const Context&, const Batch& batch) {
    const auto& items = batch.Items();
    std::vector<platform::Result<ResultPtr>> out;
    out.reserve(items.size());
    auto failAll = [&](const platform::Error& e) {
        out.clear();
        for (std::size_t i = 0; i < items.size(); ++i) out.emplace_back(std::unexpected(e));
        return BatchResults(std::move(out));
    };
    if (items.empty()) return BatchResults{};
    if (PQenterPipelineMode(conn_) != 1) return failAll(ErrorOf(nullptr, conn_));

    // Statements this batch prepares: the cache learns them only once the server has said yes.
    struct Pending {
        std::string key, name;
    };
    std::vector<std::optional<Pending>> prepares(items.size());
    std::unordered_map<std::string, std::string> queued;
    std::deque<Params> params;  // stays in place: each Params may point into itself
    bool sent = true;
    for (std::size_t i = 0; i < items.size() && sent; ++i) {
        params.emplace_back(items[i]);
        const Params& p = params.back();
        std::string key = CacheKey(items[i].sql, p.types.span());
        std::string name;
        if (auto it = statements_.find(key); it != statements_.end()) {
            name = it->second;
        } else if (auto q = queued.find(key); q != queued.end()) {
            name = q->second;
        } else {
            name = "sd_" + std::to_string(++lastStatement_);
            sent = PQsendPrepare(conn_, name.c_str(), items[i].sql.c_str(), p.Count(), p.types.data()) == 1;
            queued.emplace(key, name);
            prepares[i] = Pending{std::move(key), name};
        }
        sent = sent && PQsendQueryPrepared(conn_, name.c_str(), p.Count(), p.values.data(), p.lengths.data(),
                                           p.formats.data(), 1) == 1;
    }
    if (!sent || PQpipelineSync(conn_) != 1) {
        platform::Error e = ErrorOf(nullptr, conn_);
        return failAll(e);  // the connection is left in pipeline mode, so its pool will close it
    }

    std::optional<platform::Error> first;
    auto take = [&]() -> ResultPtr {
        ResultPtr r(PQgetResult(conn_));
        if (r) {
            // Each statement's results end with a null result.
            ResultPtr end(PQgetResult(conn_));
        }
        return r;
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A statement whose own preparation failed reports that failure as it is.
        std::optional<platform::Error> own;
        if (prepares[i]) {
            ResultPtr r = take();
            if (r && PQresultStatus(r.get()) == PGRES_COMMAND_OK) {
                statements_.emplace(prepares[i]->key, prepares[i]->name);
            } else if (r && PQresultStatus(r.get()) == PGRES_PIPELINE_ABORTED && first) {
                own = platform::Wrap("batch aborted by an earlier statement: ", *first);
            } else {
                own = ErrorOf(r.get(), conn_);
                if (!first) first = own;
            }
        }
        ResultPtr r = take();
        if (own) {
            out.emplace_back(std::unexpected(std::move(*own)));
        } else if (r && ResultOK(r.get())) {
            out.emplace_back(std::move(r));
        } else if (r && PQresultStatus(r.get()) == PGRES_PIPELINE_ABORTED && first) {
            out.emplace_back(std::unexpected(platform::Wrap("batch aborted by an earlier statement: ", *first)));
        } else {
            platform::Error e = ErrorOf(r.get(), conn_);
            if (!first) first = e;
            out.emplace_back(std::unexpected(std::move(e)));
        }
        if (PQstatus(conn_) != CONNECTION_OK) {
            while (out.size() < items.size()) out.emplace_back(std::unexpected(ErrorOf(nullptr, conn_)));
            return BatchResults(std::move(out));
        }
    }
    ResultPtr sync(PQgetResult(conn_));
    if (sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC) PQexitPipelineMode(conn_);
    return BatchResults(std::move(out));
}

}  // namespace platform::pg
