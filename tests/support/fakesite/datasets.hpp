// The official daily files, small, for tests and benchmarks: the three TSV texts, a fixture that
// holds the files' known traps, and ways to hand them to an importer, as a folder of .tsv.gz files
// or served by the fake site with validators (ETag, Last-Modified) and 304 answers to a matching
// conditional request.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/fakesite/fake_site.hpp"

namespace fakesite {

struct DatasetFiles {
    std::string basics;    // title.basics.tsv, header included
    std::string episodes;  // title.episode.tsv
    std::string ratings;   // title.ratings.tsv
};

// TrapFixture: two series and a mini-series with episodes, and the traps the real files hold.
//   tt0000101  tvSeries "Quote "Marks" Show" (a '"' pair and a backslash in the title), 2008-2013
//              episodes tt0000201..tt0000203 (S1E1, S1E2, S2E1), tt0000204 with \N season and
//              episode, tt0000205 with no basics row (S2E2 "Episode 2")
//   tt0000102  tvMiniSeries "Élan Vital" (an accent), 2020, episode tt0000206 (S1E1)
//   tt0000103  tvSeries "Lonely Series" with no episode
//   tt0000104  movie "A Movie" (not kept), with a rating
//   tt0000207  an episode whose parent tt0000999 is in no file
//   tt0000208  an episode whose parent is the movie
//   tt0000900  a rating whose id is in no other file
//   tt0000300  tvSeries "Late Parent" listed after its episode tt0000209 (S1E1) in title.basics
DatasetFiles TrapFixture();

// Gzip compresses text as a .gz file (one member); the site also sends gzip answers with it.
std::string Gzip(std::string_view text);

// WriteDatasets writes title.basics.tsv.gz, title.episode.tsv.gz and title.ratings.tsv.gz to dir.
void WriteDatasets(const std::filesystem::path& dir, const DatasetFiles& files);

struct DatasetServing {
    std::string baseUrl = "http://datasets.imdbws.com/";
    std::string etagTag = "v1";  // part of every ETag; change it to make the files "new"
    std::string lastModified = "Sun, 20 Dec 2026 06:00:00 GMT";
    std::size_t chunkBytes = 0;               // a slow download: pieces of this size ...
    std::chrono::milliseconds chunkDelay{0};  // ... with this pause between them
};

// ServeDatasets routes the three .gz files under serving.baseUrl. A request whose If-None-Match
// holds the file's ETag, or whose If-Modified-Since equals its Last-Modified, gets 304.
void ServeDatasets(FakeSite& site, const DatasetFiles& files, const DatasetServing& serving);

}  // namespace fakesite
