// Batches over libpq's pipeline mode, in two phases: sending every statement (preparing the ones
// this session has not seen), then collecting each statement's result in queue order.
#include <libpq-fe.h>

#include <deque>

#include "platform/pg/conn.hpp"
#include "platform/pg/detail/params.hpp"

namespace platform::pg {

namespace {

using detail::CacheKey;
using detail::Params;

bool ResultOK(const PGresult* r) {
    const ExecStatusType s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_EMPTY_QUERY;
}

bool Aborted(const ResultPtr& r) { return r && PQresultStatus(r.get()) == PGRES_PIPELINE_ABORTED; }

BatchResults FailAll(std::size_t n, const platform::Error& e) {
    std::vector<platform::Result<ResultPtr>> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(std::unexpected(e));
    return BatchResults(std::move(out));
}

}  // namespace

platform::Status Conn::SendBatchItems(const Batch& batch, std::vector<std::optional<PendingPrepare>>& prepares) {
    const auto& items = batch.Items();
    std::unordered_map<std::string, std::string> queued;  // prepared earlier in this batch
    std::deque<Params> params;  // stays in place until sent: each Params may point into itself
    for (std::size_t i = 0; i < items.size(); ++i) {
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
            if (PQsendPrepare(conn_, name.c_str(), items[i].sql.c_str(), p.Count(), p.types.data()) != 1) {
                return std::unexpected(ErrorOf(nullptr, conn_));
            }
            queued.emplace(key, name);
            prepares[i] = PendingPrepare{std::move(key), name};
        }
        if (PQsendQueryPrepared(conn_, name.c_str(), p.Count(), p.values.data(), p.lengths.data(), p.formats.data(),
                                1) != 1) {
            return std::unexpected(ErrorOf(nullptr, conn_));
        }
    }
    if (PQpipelineSync(conn_) != 1) return std::unexpected(ErrorOf(nullptr, conn_));
    return {};
}

BatchResults Conn::CollectBatch(const Context& ctx, const Batch& batch,
                                std::vector<std::optional<PendingPrepare>>& prepares) {
    const std::size_t n = batch.Len();
    std::vector<platform::Result<ResultPtr>> out;
    out.reserve(n);
    std::optional<platform::Error> first;  // the failure that aborts the statements after it
    // Each statement's results end with a null result.
    auto take = [&]() -> platform::Result<ResultPtr> {
        auto r = NextResult(ctx);
        if (r && *r) {
            auto end = NextResult(ctx);
            if (!end) return std::unexpected(end.error());
        }
        return r;
    };
    auto failed = [&](const ResultPtr& r) {
        if (Aborted(r) && first) return platform::Wrap("batch aborted by an earlier statement: ", *first);
        platform::Error e = ErrorOf(r.get(), conn_);
        if (!first) first = e;
        return e;
    };
    for (std::size_t i = 0; i < n; ++i) {
        // A statement whose own preparation failed reports that failure as it is.
        std::optional<platform::Error> own;
        platform::Result<ResultPtr> r;
        if (prepares[i]) {
            r = take();
            if (r && *r && PQresultStatus(r->get()) == PGRES_COMMAND_OK) {
                statements_.emplace(prepares[i]->key, prepares[i]->name);
            } else if (r) {
                own = failed(*r);
            }
        }
        if (r) r = take();
        if (!r) {
            // The connection is lost or the context ended: every statement left fails alike.
            while (out.size() < n) out.emplace_back(std::unexpected(r.error()));
            return BatchResults(std::move(out));
        }
        if (own) {
            out.emplace_back(std::unexpected(std::move(*own)));
        } else if (*r && ResultOK(r->get())) {
            out.emplace_back(std::move(*r));
        } else {
            out.emplace_back(std::unexpected(failed(*r)));
        }
        if (PQstatus(conn_) != CONNECTION_OK) {
            while (out.size() < n) out.emplace_back(std::unexpected(ErrorOf(nullptr, conn_)));
            return BatchResults(std::move(out));
        }
    }
    auto sync = NextResult(ctx);
    if (sync && *sync && PQresultStatus(sync->get()) == PGRES_PIPELINE_SYNC) PQexitPipelineMode(conn_);
    return BatchResults(std::move(out));
}

BatchResults Conn::SendBatch(const Context& ctx, const Batch& batch) {
    if (batch.Len() == 0) return BatchResults{};
    if (auto ended = detail::Ended(ctx); ended != detail::Waited::Ready) {
        return FailAll(batch.Len(), detail::WaitError(ended));
    }
    if (PQenterPipelineMode(conn_) != 1) return FailAll(batch.Len(), ErrorOf(nullptr, conn_));
    std::vector<std::optional<PendingPrepare>> prepares(batch.Len());
    auto sent = SendBatchItems(batch, prepares);
    if (sent) sent = Flush(ctx);
    // A batch not wholly sent leaves the connection in pipeline mode, so its pool closes it.
    if (!sent) return FailAll(batch.Len(), sent.error());
    return CollectBatch(ctx, batch, prepares);
}

}  // namespace platform::pg
