/*
 * Copies statements and arguments into a batch's own items, and hands collected results back
 * through one cursor that Exec, Query and QueryRow share.
 */
#include "platform/pg/dbtx.hpp"

#include <libpq-fe.h>

namespace platform::pg {

void Batch::QueueArgs(std::string_view sql, std::span<const Arg> args) {
    Item item;
    item.sql = std::string(sql);
    for (const Arg& a : args) {
        item.types.push_back(a.Type());
        item.nulls.push_back(a.IsNull());
        // A NULL stores an empty string so that the four vectors stay parallel; nulls tells it
        // from empty text.
        item.values.emplace_back(a.IsNull() ? std::string()
                                            : std::string(a.Data(), static_cast<std::size_t>(a.Size())));
        item.formats.push_back(a.IsBinary() ? 1 : 0);
    }
    items_.push_back(std::move(item));
}

platform::Result<ResultPtr> BatchResults::NextResult() {
    if (next_ >= results_.size()) return platform::Fail("no more results in batch");
    // The slot is moved from and the cursor advances, so each result can be taken once.
    return std::move(results_[next_++]);
}

platform::Result<CommandTag> BatchResults::Exec() {
    auto r = NextResult();
    if (!r) return std::unexpected(r.error());
    return CommandTag(PQcmdStatus(r->get()));
}

platform::Result<Rows> BatchResults::Query() {
    auto r = NextResult();
    if (!r) return std::unexpected(r.error());
    return Rows(std::move(*r));
}

Row BatchResults::QueryRow() { return Row(NextResult()); }

}  // namespace platform::pg
