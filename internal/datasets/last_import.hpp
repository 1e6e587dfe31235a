// LastImport reads what the last import left, for the metrics: when it finished (the latest
// imported_at of its files) and the rows of the live tables, as the planner's counts (the import
// analyses the tables it swaps in), so a scrape never counts a million rows.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/error/error.hpp"
#include "platform/pg/dbtx.hpp"

namespace showdial::datasets {

struct ImportFacts {
    std::optional<double> finishedAt;  // seconds since the epoch; none before the first import
    std::int64_t series = 0;
    std::int64_t episodes = 0;
};

platform::Result<ImportFacts> LastImport(platform::pg::DBTX& db, const platform::pg::Context& ctx);

}  // namespace showdial::datasets
