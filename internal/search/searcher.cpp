// The datasets first, the suggestion endpoint when none are imported: see searcher.hpp.
#include "internal/search/searcher.hpp"

#include "internal/search/datasets.hpp"
#include "platform/pg/context.hpp"

namespace showdial::search {

Searcher::Searcher(std::shared_ptr<platform::pg::DBTX> db, Config config)
    : db_(std::move(db)),
      config_(std::move(config)),
      cache_(config_.cacheFor, config_.cacheEntries),
      recent_(config_.recentFor, config_.recentEntries) {}

namespace {

// Ticket holds one of the running searches' places for its scope.
struct Ticket {
    std::atomic<std::size_t>& running;
    bool admitted;
    Ticket(std::atomic<std::size_t>& r, std::size_t max) : running(r), admitted(r.fetch_add(1) < max) {
        if (!admitted) running.fetch_sub(1);
    }
    ~Ticket() {
        if (admitted) running.fetch_sub(1);
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
};

}  // namespace

platform::Result<Hits> Searcher::Find(const Query& query) {
    if (query.kind != QueryKind::Words) return Hits{};
    if (!HasLetterOrDigit(query.text)) return Hits{};
    const std::string key = AsciiLower(query.text);
    if (auto recent = recent_.Get(key)) return Hits{std::move(*recent), Origin::Datasets};

    platform::Result<std::optional<std::vector<Series>>> found;
    {
        const Ticket ticket(running_, config_.maxRunning);
        if (!ticket.admitted) return Hits{{}, Origin::Datasets, true};
        // The server's statement_timeout ends a slow search; the deadline only bounds the wait
        // for a connection and a server that does not answer at all.
        const platform::pg::Context ctx =
            platform::pg::Context::WithTimeout(config_.statementTimeout + std::chrono::milliseconds(500));
        found = SearchDatasets(*db_, ctx, query.text, query.words, config_.statementTimeout);
    }
    if (found && *found) {
        recent_.Put(key, **found);
        return Hits{std::move(**found), Origin::Datasets};
    }
    // A search that took too long is not sent to the remote endpoint: the datasets are there, the
    // query is only costly, and the remote should not take the load.
    if (!found && (IsSearchTimeout(found.error()) || platform::pg::IsDeadlineExceeded(found.error()))) {
        return std::unexpected(platform::Error(platform::Code::deadline, "datasets: " + found.error().message));
    }

    // A database that fails is no reason to leave the visitor without an answer: the endpoint
    // is asked then too, and only when both fail is the search an error.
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
