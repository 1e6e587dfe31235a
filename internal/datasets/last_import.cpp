/*
 * Gathers the import's facts in one query, whose SQL turns a missing value into a number so that
 * the three columns scan into plain variables.
 */
#include "internal/datasets/last_import.hpp"

namespace showdial::datasets {
namespace {

// reltuples is -1 for a table never analysed, hence greatest; to_regclass gives null for a missing
// table, which ends as 0 rather than an error.
constexpr std::string_view kLastImport = R"SQL(-- name: LastImport :one
select coalesce(extract(epoch from (select max(imported_at) from datasets_files))::float8, -1),
       coalesce((select greatest(reltuples, 0)::bigint from pg_class where oid = to_regclass('imdb_series')), 0),
       coalesce((select greatest(reltuples, 0)::bigint from pg_class where oid = to_regclass('imdb_episodes')), 0))SQL";

}  // namespace

platform::Result<ImportFacts> LastImport(platform::pg::DBTX& db, const platform::pg::Context& ctx) {
    ImportFacts facts;
    double finished = -1;
    if (auto st = db.QueryRow(ctx, kLastImport).Scan(&finished, &facts.series, &facts.episodes); !st) {
        return std::unexpected(st.error());
    }
    // The query's -1 means no imported_at at all, and leaves finishedAt empty.
    if (finished >= 0) facts.finishedAt = finished;
    return facts;
}

}  // namespace showdial::datasets
