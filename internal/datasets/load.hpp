// The reading half of an import: the three decompressed files checked (file_check.hpp) and turned
// into COPY rows for the staging tables. Nothing here depends on the files' row order: the
// ratings are held in memory, the numbered episodes are copied as they come, and the titles of
// those episodes are copied from title.basics beside the series, to be joined with them in SQL
// (importer.cpp). Ids missing from another file are skipped, never fatal: the files of one day are
// not written at the same moment.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>

#include "internal/datasets/progress.hpp"
#include "internal/datasets/stream.hpp"
#include "platform/error/error.hpp"

namespace showdial::datasets {

struct Inputs {
    std::unique_ptr<ByteStream> basics;  // compressed, as read
    std::unique_ptr<ByteStream> episodes;
    std::unique_ptr<ByteStream> ratings;
};

// What the copies sent (repeated ids left out); the tables' own counts are taken after the joins.
struct Loaded {
    std::int64_t seriesRows = 0;
    std::int64_t episodeRows = 0;
    std::int64_t titleRows = 0;
    std::int64_t ratings = 0;
};

// Load copies into imdb_episodes_raw_staging on episodesConn, then into imdb_series_raw_staging on
// seriesConn and imdb_titles_staging on episodesConn (all must exist), and ends every COPY. A file
// that fails its checks fails the load; allowEmpty lets a file with a header and no row through.
platform::Result<Loaded> Load(Inputs inputs, PGconn* seriesConn, PGconn* episodesConn, Progress& progress,
                              bool allowEmpty);

}  // namespace showdial::datasets
