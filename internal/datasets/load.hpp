// The reading half of an import: the three decompressed files turned into COPY rows for the
// staging tables, with the filters applied on the way (series and mini-series; their episodes
// with a season and a number; ratings of those titles). Ids missing from another file are
// skipped, never fatal: the files of one day are not written at the same moment.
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

struct Loaded {
    std::int64_t series = 0;
    std::int64_t episodes = 0;
};

// Load copies into imdb_series_raw_staging on seriesConn and imdb_episodes_staging on
// episodesConn (both tables must exist) and ends both COPYs.
platform::Result<Loaded> Load(Inputs inputs, PGconn* seriesConn, PGconn* episodesConn, Progress& progress);

}  // namespace showdial::datasets
