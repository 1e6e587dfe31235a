// DBTX is the executor the query layer runs on; a pool, a single connection and an open
// transaction all provide it. Each statement is prepared once per connection (cached by its text
// and parameter types) and then executed by name, so a repeated statement costs one round trip.
//
// SendBatch sends several statements in one round trip (libpq pipeline mode): queue them in a
// Batch, then read each one's result from the BatchResults in queue order. Outside a transaction
// the statements of one batch run in one implicit transaction: a failure aborts the ones after it.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/pg/args.hpp"
#include "platform/pg/context.hpp"
#include "platform/pg/result.hpp"

namespace platform::pg {

// Batch holds copies of its statements' texts and arguments, so it may outlive what built them.
class Batch {
public:
    struct Item {
        std::string sql;
        std::vector<unsigned> types;
        std::vector<std::string> values;
        std::vector<bool> nulls;
        std::vector<int> formats;
    };

    template <class... A>
    void Queue(std::string_view sql, const A&... args) {
        const std::array<Arg, sizeof...(A)> a{Arg(args)...};
        QueueArgs(sql, a);
    }
    void QueueArgs(std::string_view sql, std::span<const Arg> args);
    std::size_t Len() const { return items_.size(); }
    const std::vector<Item>& Items() const { return items_; }

private:
    std::vector<Item> items_;
};

// BatchResults hands out the results in queue order: call Exec, Query or QueryRow once per
// queued statement. A failure of the whole batch (e.g. a lost connection) is every item's error.
class BatchResults {
public:
    BatchResults() = default;
    explicit BatchResults(std::vector<platform::Result<ResultPtr>> results) : results_(std::move(results)) {}
    platform::Result<CommandTag> Exec();
    platform::Result<Rows> Query();
    Row QueryRow();
    // FirstError is the first statement's error, or null when it ran: a batch that could not be
    // sent at all (no connection) fails there first.
    const platform::Error* FirstError() const {
        return !results_.empty() && !results_.front() ? &results_.front().error() : nullptr;
    }

private:
    platform::Result<ResultPtr> NextResult();
    std::vector<platform::Result<ResultPtr>> results_;
    std::size_t next_ = 0;
};

class DBTX {
public:
    virtual ~DBTX() = default;

    virtual platform::Result<CommandTag> ExecArgs(const Context& ctx, std::string_view sql,
                                                  std::span<const Arg> args) = 0;
    virtual platform::Result<Rows> QueryArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) = 0;
    virtual Row QueryRowArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) = 0;
    virtual BatchResults SendBatch(const Context& ctx, const Batch& batch) = 0;

    template <class... A>
    platform::Result<CommandTag> Exec(const Context& ctx, std::string_view sql, const A&... args) {
        const std::array<Arg, sizeof...(A)> a{Arg(args)...};
        return ExecArgs(ctx, sql, a);
    }
    template <class... A>
    platform::Result<Rows> Query(const Context& ctx, std::string_view sql, const A&... args) {
        const std::array<Arg, sizeof...(A)> a{Arg(args)...};
        return QueryArgs(ctx, sql, a);
    }
    template <class... A>
    Row QueryRow(const Context& ctx, std::string_view sql, const A&... args) {
        const std::array<Arg, sizeof...(A)> a{Arg(args)...};
        return QueryRowArgs(ctx, sql, a);
    }
};

}  // namespace platform::pg
