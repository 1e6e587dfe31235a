// The import of the official daily files into imdb_series and imdb_episodes. The three files are
// streamed (download or local file -> gunzip -> rows -> COPY) into staging tables under other
// names, indexed there, and renamed over the live tables in one transaction together with the
// files' validators and the update of the stored shows: readers see the last complete import or
// the new one, never a part. A failed
// or killed import leaves the live tables as they were; its staging tables are dropped at the
// next start. One import runs at a time per database (an advisory lock on its own connection).
//
// Memory stays small and flat whatever the files' size: the ratings (the smallest file) are held
// as 12-byte entries; series and seen ids are bitsets; title.basics and title.episode, both
// sorted by id, are read side by side and merged, so an episode's title is taken from its basics
// row as the two pass. An episode row out of that order keeps its place but loses its title (it is
// then named "Episode N"); a parent id not read yet is decided once title.basics has been read.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "internal/datasets/progress.hpp"
#include "internal/show/stored_update.hpp"
#include "internal/datasets/stream.hpp"
#include "platform/error/error.hpp"

namespace showdial::datasets {

inline constexpr const char* kDefaultUrl = "https://datasets.imdbws.com/";
inline constexpr const char* kBasicsFile = "title.basics.tsv.gz";
inline constexpr const char* kEpisodesFile = "title.episode.tsv.gz";
inline constexpr const char* kRatingsFile = "title.ratings.tsv.gz";

// The advisory lock key that keeps imports one at a time across processes.
inline constexpr std::int64_t kImportLockKey = 0x73646461'74617365;  // "sddatase"

struct ImportOptions {
    std::string dataSource;
    std::string baseUrl = kDefaultUrl;             // the files are baseUrl + file name
    std::optional<std::filesystem::path> fromDir;  // read the files here instead of downloading
    HttpOptions http;                              // proxies (onWait is set by the import)
    Progress::Sink progress;                       // where progress lines go; empty: nowhere
    std::chrono::milliseconds progressEvery{1000};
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
    std::uint64_t rowsRead = 0;
    show::StoredUpdate stored;
    double seconds = 0;       // the whole import
    double loadSeconds = 0;   // reading the files and copying the rows
    double indexSeconds = 0;  // the searchable titles, keys, indexes and statistics
    double swapSeconds = 0;   // the swap and the update of stored shows
};

platform::Result<ImportReport> RunImport(const ImportOptions& options);

}  // namespace showdial::datasets
