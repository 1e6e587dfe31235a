// Searcher answers a cleaned query: the imported datasets when there are any, else the site's
// suggestion endpoint (through the cache). Built once at start-up and shared by every request.
#pragma once

#include <atomic>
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
    // Each datasets search statement's statement_timeout: a query no index serves well is
    // cancelled by the server rather than hold a connection.
    std::chrono::milliseconds statementTimeout{500};
    // Datasets searches running at once; more are refused at once (Hits::refused). main sets it
    // to a quarter of the pool, so searches never starve the pages of connections.
    std::size_t maxRunning = 4;
    // Recent datasets answers, so identical queries (many clients, or one retyping) cost nothing.
    std::chrono::seconds recentFor{60};
    std::size_t recentEntries = 1024;
};

class Searcher {
public:
    // db is the pool (it outlives the searcher).
    Searcher(std::shared_ptr<platform::pg::DBTX> db, Config config);

    // Find answers a query of kind Words; an error when neither back end could answer (the
    // error's text says why, for the log). A query with no letter or digit is answered with no
    // hit without asking either; one answered from the datasets lately is answered again from
    // memory; beyond Config::maxRunning datasets searches at once, it is refused (Hits::refused).
    // A datasets search cut off at its statement_timeout is an error (code deadline): the
    // suggestion endpoint is asked only when the datasets cannot answer at all.
    platform::Result<Hits> Find(const Query& query);

    // Running is the count of datasets searches under way (tests, metrics).
    std::size_t Running() const { return running_.load(std::memory_order_relaxed); }

private:
    std::shared_ptr<platform::pg::DBTX> db_;
    Config config_;
    SuggestCache cache_;
    SuggestCache recent_;  // the datasets' answers, for Config::recentFor
    std::atomic<std::size_t> running_{0};
};

}  // namespace showdial::search
