// Search over the imported datasets' series table. A title matches when it holds every word of
// the query, in any order, after both are lower-cased and stripped of accents the same way
// (lower(unaccent(...)), as the importer fills search_title); so a word may be the start (or any
// part) of a longer one, the last one included. When even the longest word is shorter than three
// characters it must start a word of the title, so that the trigram index still narrows the
// search. Hits come best first: the exact title, then the rest, each by vote count (unknown
// last). The longest word drives the trigram index; the others filter what it finds.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/search/series.hpp"
#include "platform/error/error.hpp"
#include "platform/pg/dbtx.hpp"

namespace showdial::search {

extern const std::string_view kSearchSeries;
extern const std::string_view kSearchSeriesShort;
extern const std::string_view kSeriesImported;

// SearchDatasets returns the hits for the words (as ParseQuery split them; `text` is the whole
// cleaned query), or nothing when no datasets are there to ask: the table is missing (never
// migrated) or empty (never imported). A database failure is an error. The search statement runs
// under the server's statement_timeout `limit` (set for its own implicit transaction only): a
// statement that takes longer is cancelled by the server and answered IsSearchTimeout.
platform::Result<std::optional<std::vector<Series>>> SearchDatasets(platform::pg::DBTX& db,
                                                                    const platform::pg::Context& ctx,
                                                                    std::string_view text,
                                                                    std::span<const std::string> words,
                                                                    std::chrono::milliseconds limit);

// IsSearchTimeout: the server cancelled the statement at its statement_timeout (57014).
bool IsSearchTimeout(const platform::Error& e);

}  // namespace showdial::search
