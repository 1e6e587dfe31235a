// The swap of a finished import: in one transaction, first the slow part (the stored shows' update
// over the new tables under their staging names, the files' validators), then the renames, whose
// locks are taken with a short lock_timeout under a savepoint and retried. A reader of the live
// tables so waits at most about one lock_timeout for a try that cannot get its locks, and the swap
// itself holds them for a few catalog changes: the old tables are renamed aside and dropped after
// the commit, when no new reader can reach them.
#pragma once

#include <chrono>
#include <functional>

#include "internal/datasets/progress.hpp"
#include "internal/show/stored_update.hpp"
#include "platform/error/error.hpp"
#include "platform/pg/conn.hpp"
#include "platform/pg/tx.hpp"

namespace showdial::datasets {

struct SwapOptions {
    std::chrono::milliseconds lockTimeout{50};   // each try's wait for the live tables' locks
    std::chrono::seconds giveUpAfter{600};       // tries stop after this long: the import fails
};

// Swap runs beforeSwap (in the transaction) and the swap, and commits. Nothing is changed when it
// fails.
platform::Result<show::StoredUpdate> Swap(platform::pg::Conn& conn, const SwapOptions& options,
                                          const std::function<platform::Status(platform::pg::Tx&)>& beforeSwap,
                                          const Progress& progress);

// kDropOld drops the tables a swap renamed aside (also left by an import killed after its commit).
inline constexpr const char* kDropOld = "DROP TABLE IF EXISTS imdb_series_old; DROP TABLE IF EXISTS imdb_episodes_old;";

}  // namespace showdial::datasets
