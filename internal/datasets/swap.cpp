/*
 * Puts the staging tables in the live ones' place within one transaction: the caller's step, the
 * update of the stored shows, then the renames, so readers see all of it or nothing. Only the
 * renames are retried, behind a savepoint, when readers hold the tables; the work before them is
 * kept between tries.
 */
#include "internal/datasets/swap.hpp"

#include <string>
#include <thread>

#include "internal/show/rows.hpp"
#include "platform/pg/context.hpp"
#include "platform/pg/errors.hpp"

namespace showdial::datasets {
namespace {

using platform::pg::Context;

// The SQLSTATE PostgreSQL raises when lock_timeout runs out; any other error ends the swap.
constexpr std::string_view kLockNotAvailable = "55P03";

// The live names must be freed before staging can take them, and index names are as unique in a
// schema as table names, so they move too.
constexpr const char* kRenames = R"sql(
ALTER TABLE imdb_series RENAME TO imdb_series_old;
ALTER INDEX imdb_series_pkey RENAME TO imdb_series_old_pkey;
ALTER INDEX idx_imdb_series_search_title RENAME TO idx_imdb_series_old_search_title;
ALTER TABLE imdb_episodes RENAME TO imdb_episodes_old;
ALTER INDEX imdb_episodes_pkey RENAME TO imdb_episodes_old_pkey;
ALTER INDEX idx_imdb_episodes_parent RENAME TO idx_imdb_episodes_old_parent;
ALTER TABLE imdb_series_staging RENAME TO imdb_series;
ALTER INDEX imdb_series_staging_pkey RENAME TO imdb_series_pkey;
ALTER INDEX idx_imdb_series_staging_search_title RENAME TO idx_imdb_series_search_title;
ALTER TABLE imdb_episodes_staging RENAME TO imdb_episodes;
ALTER INDEX imdb_episodes_staging_pkey RENAME TO imdb_episodes_pkey;
ALTER INDEX idx_imdb_episodes_staging_parent RENAME TO idx_imdb_episodes_parent;
)sql";

}  // namespace

platform::Result<show::StoredUpdate> Swap(platform::pg::Conn& conn, const SwapOptions& options,
                                          const std::function<platform::Status(platform::pg::Tx&)>& beforeSwap,
                                          const Progress& progress) {
    auto tx = conn.Begin(Context::Background());
    if (!tx) return std::unexpected(tx.error());
    if (auto s = beforeSwap(**tx); !s) return std::unexpected(s.error());
    // Reads the staging tables, so it must run before the renames take those names away.
    auto updated = show::Rows(**tx).UpdateStoredShows(Context::Background(), show::ImportedTables::Staging);
    if (!updated) return std::unexpected(updated.error());

    const std::string lockTimeout = "SET LOCAL lock_timeout = '" + std::to_string(options.lockTimeout.count()) + "ms'";
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 1;; ++attempt) {
        // Without a savepoint, one lock timeout would abort the whole transaction and lose the
        // updates above.
        if (auto s = (*tx)->Exec(Context::Background(), "SAVEPOINT swap"); !s) return std::unexpected(s.error());
        // Set again on each try, because rolling back to the savepoint undoes a SET LOCAL made
        // after it.
        if (auto s = (*tx)->Exec(Context::Background(), lockTimeout); !s) return std::unexpected(s.error());
        auto renamed = conn.ExecSimple(Context::Background(), kRenames);
        if (renamed) break;
        if (renamed.error().sqlstate != kLockNotAvailable) return std::unexpected(platform::Wrap("swap: ", renamed.error()));
        // Undoes the renames already made and releases the locks taken since the savepoint.
        if (auto s = (*tx)->Exec(Context::Background(), "ROLLBACK TO SAVEPOINT swap"); !s) {
            return std::unexpected(s.error());
        }
        // Tested only after a failed try, so at least one is made whatever the limit.
        if (std::chrono::steady_clock::now() - start > options.giveUpAfter) {
            return platform::Fail("swap: readers held the live tables for " +
                                  std::to_string(options.giveUpAfter.count()) + " s: the import is not used");
        }
        if (attempt == 1 || attempt % 20 == 0) {
            progress.Say("swap: the live tables are busy, trying again (try " + std::to_string(attempt) + ")");
        }
        // Readers queued behind the failed try go on; the next try comes after a pause that
        // grows to a second.
        std::this_thread::sleep_for(std::min(std::chrono::milliseconds(50) * attempt, std::chrono::milliseconds(1000)));
    }
    // The renames' exclusive locks last until this commit, so nothing slow belongs between them.
    if (auto s = (*tx)->Commit(Context::Background()); !s) return std::unexpected(platform::Wrap("swap: ", s.error()));
    return *updated;
}

}  // namespace showdial::datasets
