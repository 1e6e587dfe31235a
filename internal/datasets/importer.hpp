// The import of the official daily files into imdb_series and imdb_episodes. The three files are
// streamed (download or local file -> gunzip -> checked rows -> COPY) into staging tables under
// other names, joined and indexed there, and renamed over the live tables (swap.hpp) in one
// transaction together with the files' validators and the update of the stored shows: readers
// see the last complete import or the new one, never a part. An import that cannot be trusted (a
// damaged file, see file_check.hpp; no series; counts below half of the tables it would replace,
// unless allowShrink) fails, and a failed or killed import leaves the live tables as they were;
// its staging tables are dropped at the next start. One import runs at a time per database
// (import_lock.hpp).
//
// Memory stays small and flat whatever the files' size and order: the ratings (the smallest file)
// are held as 12-byte entries and ids in bitsets; an episode meets its title and its series in
// SQL, so no file needs to be sorted in any way.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "internal/datasets/import_lock.hpp"
#include "internal/datasets/progress.hpp"
#include "internal/datasets/swap.hpp"
#include "internal/show/stored_update.hpp"
#include "internal/datasets/stream.hpp"
#include "platform/error/error.hpp"

namespace showdial::datasets {

inline constexpr const char* kDefaultUrl = "https://datasets.imdbws.com/";
inline constexpr const char* kBasicsFile = "title.basics.tsv.gz";
inline constexpr const char* kEpisodesFile = "title.episode.tsv.gz";
inline constexpr const char* kRatingsFile = "title.ratings.tsv.gz";

struct ImportOptions {
    std::string dataSource;
    std::string baseUrl = kDefaultUrl;             // the files are baseUrl + file name
    std::optional<std::filesystem::path> fromDir;  // read the files here instead of downloading
    HttpOptions http;                              // proxies (onWait is set by the import)
    Progress::Sink progress;                       // where progress lines go; empty: nowhere
    std::chrono::milliseconds progressEvery{1000};
    bool allowShrink = false;  // import files with no rows, or far fewer than the tables hold
    SwapOptions swap;
};

enum class ImportOutcome {
    Imported,   // new tables swapped in
    Unchanged,  // every file is the one imported last: nothing read
    Busy,       // another import holds the lock
};

struct ImportReport {
    ImportOutcome outcome = ImportOutcome::Unchanged;
    std::int64_t series = 0;
    std::int64_t episodes = 0;
    std::int64_t ratings = 0;  // series and episodes with a rating
    std::uint64_t rowsRead = 0;
    show::StoredUpdate stored;
    double seconds = 0;       // the whole import
    double loadSeconds = 0;   // reading the files and copying the rows
    double indexSeconds = 0;  // the searchable titles, keys, indexes and statistics
    double swapSeconds = 0;   // the swap and the update of stored shows
};

platform::Result<ImportReport> RunImport(const ImportOptions& options);

}  // namespace showdial::datasets
