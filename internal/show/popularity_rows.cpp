// The popularity's batch write and the change notices: see rows.hpp.
#include "internal/show/rows.hpp"
#include "internal/show/show_channel.hpp"
#include "platform/pg/args.hpp"

namespace showdial::show {
namespace {

// One statement, so one transaction: the claim and the increments commit together or not at all.
constexpr std::string_view kFlushPopularity = R"SQL(-- name: FlushPopularity :exec
WITH claim AS (
    INSERT INTO popularity_flushes (instance, seq) VALUES ($1, $2)
    ON CONFLICT (instance) DO UPDATE SET seq = excluded.seq, flushed_at = now()
    WHERE popularity_flushes.seq < excluded.seq
    RETURNING 1
)
UPDATE tv_show s SET popularity = s.popularity + v.n
FROM unnest($3::text[], $4::int[]) AS v(tt, n)
WHERE s.tt_imdb = v.tt AND EXISTS (SELECT 1 FROM claim))SQL";

// Each accepted flush renews flushed_at, so only idle instances age out. Once a row is gone, a
// late repeat of its batch would count as new, so the age must exceed the time a batch may still
// be resent.
constexpr std::string_view kForgetOldFlushes =
    "delete from popularity_flushes where flushed_at < now() - make_interval(secs => $1)";

constexpr std::string_view kNotify = "select pg_notify($1, $2)";

// Drops the command tag and keeps the error, so a statement that touched no row, such as a flush
// whose number was already claimed, still counts as success.
platform::Status Discard(platform::Result<platform::pg::CommandTag> r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace

// The arrays pair by position: {tt1, tt2} with {3, 1} adds 3 and 1. An id should occur once per
// batch, because UPDATE ... FROM applies just one of several matching rows. With seq 5 stored,
// sending 5 again fails 5 < 5, so the claim is empty and nothing is added.
platform::Status Rows::FlushPopularity(const Context& ctx, const PopularityBatch& batch) const {
    return Discard(db_.Exec(ctx, kFlushPopularity, batch.instance, static_cast<std::int64_t>(batch.seq),
                            platform::pg::TextArray(batch.ttids), platform::pg::IntArray(batch.counts)));
}

platform::Status Rows::ForgetOldFlushes(const Context& ctx, std::chrono::seconds age) const {
    return Discard(db_.Exec(ctx, kForgetOldFlushes, static_cast<double>(age.count())));
}

platform::Status Rows::NotifyShow(const Context& ctx, std::string_view ttImdb) const {
    return Discard(db_.Exec(ctx, kNotify, std::string(kShowChannel), std::string(ttImdb)));
}

platform::Status Rows::NotifyAllShows(const Context& ctx) const {
    return Discard(db_.Exec(ctx, kNotify, std::string(kShowChannel), std::string(kAllShows)));
}

}  // namespace showdial::show
