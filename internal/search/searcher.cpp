// The datasets first, the suggestion endpoint when none are imported: see searcher.hpp.
#include "internal/search/searcher.hpp"

#include "internal/search/datasets.hpp"

namespace showdial::search {

Searcher::Searcher(std::shared_ptr<platform::pg::DBTX> db, Config config)
    : db_(std::move(db)), config_(std::move(config)), cache_(config_.cacheFor, config_.cacheEntries) {}

platform::Result<Hits> Searcher::Find(const Query& query) {
    if (query.kind != QueryKind::Words) return Hits{};
    const platform::pg::Context ctx = platform::pg::Context::WithTimeout(std::chrono::seconds(5));
    // A database that fails is no reason to leave the visitor without an answer: the endpoint
    // is asked then too, and only when both fail is the search an error.
    auto found = SearchDatasets(*db_, ctx, query.text, query.words);
    if (found && *found) return Hits{std::move(**found), Origin::Datasets};

    const std::string key = AsciiLower(query.text);
    if (auto cached = cache_.Get(key)) return Hits{std::move(*cached), Origin::Suggestions};
    auto fetched = FetchSuggestions(config_.suggest, query.text);
    if (!fetched) {
        if (!found) return platform::Fail("datasets: " + found.error().message + "; " + fetched.error().message);
        return std::unexpected(fetched.error());
    }
    cache_.Put(key, *fetched);
    return Hits{std::move(*fetched), Origin::Suggestions};
}

}  // namespace showdial::search
