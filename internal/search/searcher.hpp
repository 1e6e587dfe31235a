// Searcher answers a cleaned query: the imported datasets when there are any, else the site's
// suggestion endpoint (through the cache). Built once at start-up and shared by every request.
#pragma once

#include <memory>

#include "internal/search/query.hpp"
#include "internal/search/series.hpp"
#include "internal/search/suggest.hpp"
#include "internal/search/suggest_cache.hpp"
#include "platform/error/error.hpp"
#include "platform/pg/dbtx.hpp"

namespace showdial::search {

struct Config {
    SuggestConfig suggest;
    std::chrono::seconds cacheFor{3600};
    std::size_t cacheEntries = 2048;
};

class Searcher {
public:
    // db is the pool (it outlives the searcher).
    Searcher(std::shared_ptr<platform::pg::DBTX> db, Config config);

    // Find answers a query of kind Words; an error when neither back end could answer (the
    // error's text says why, for the log).
    platform::Result<Hits> Find(const Query& query);

private:
    std::shared_ptr<platform::pg::DBTX> db_;
    Config config_;
    SuggestCache cache_;
};

}  // namespace showdial::search
