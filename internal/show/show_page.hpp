// The show page's logic, apart from HTTP: given an id, the page's data or why there is none.
//
// A stored show (the lookup finds it) is drawn from the page cache, or read in one round trip
// and cached; its popularity is raised by one (joined with concurrent requests) before the page
// is handed back. Only "no such row" leads to a first sight: any database error answers
// StorageUnavailable and starts no crawl. Every step's database work has a deadline.
//
// A first sight asks the finder and stores the show whole (show and episodes in one
// transaction) or not at all. Concurrent first sights of one id crawl once: in this process
// later requests wait for the running crawl and are then served from the database; across
// processes the store's advisory lock lets only one of them insert. First sights are limited in
// number: at most `firstSightLimit` crawls at once, and at most 4x that many requests in the
// first-sight path (crawling or waiting for a crawl), so stalled remotes cannot take every
// worker thread; a request beyond either limit is answered Busy at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <memory>
#include <string>
#include <string_view>

#include "internal/show/data_budget.hpp"
#include "internal/show/held_pages.hpp"
#include "internal/show/large_threads.hpp"
#include "internal/show/page_cache.hpp"
#include "internal/show/popularity.hpp"
#include "internal/show/popularity_behind.hpp"
#include "internal/show/show_memory.hpp"
#include "internal/show/show_store.hpp"
#include "internal/show/single_flight.hpp"
#include "internal/sources/source.hpp"
#include "internal/sqlc/models.hpp"
#include "platform/log/repeats.hpp"

namespace showdial::show {

struct PageSettings {
    std::chrono::milliseconds dbTimeout{5000};  // DB_REQUEST_TIMEOUT
    std::size_t firstSightLimit = 16;           // FIRST_SIGHT_LIMIT
    std::size_t cacheBytes = 64u << 20;         // PAGE_CACHE_BYTES
    std::string instance;                       // INSTANCE_NAME: who crawls, in the others' logs
    // Longest wait for another instance's crawl of the same show: the first sight's own budget.
    std::chrono::milliseconds firstSightWait{120000};
    // POPULARITY_FLUSH: how often popularity is written behind; 0 answers each request after its
    // increment's commit (the joiner, popularity.hpp).
    std::chrono::milliseconds popularityFlush{1000};
    std::size_t showMemoryEntries = 100000;     // SHOW_MEMORY_ENTRIES: show records kept (0: none)
    // PAGE_DATA_BYTES: page data alive at once, cached or held by requests while their pages are
    // drawn and sent (data_budget.hpp); 0: the cache's bytes and twice as much, at least 64 MiB.
    std::size_t dataBytes = 0;
};

// DataBytes is the page data budget `settings` gives.
std::size_t DataBytes(const PageSettings& settings);

// How a request that must read page data meets a full data budget.
enum class DataWait {
    UntilDeadline,  // waits for room until its database deadline, then is answered Busy
    // Answered Busy at once: for a caller that already holds page data (a page of several shows),
    // which would otherwise wait for room that callers like it hold while they wait too.
    No,
};

// What the page logic counted since start, for the metrics.
struct PageCounts {
    std::int64_t lookupHits = 0;     // stored shows answered from memory
    std::int64_t lookupMisses = 0;   // lookups that asked the database
    std::int64_t outageServed = 0;   // shows answered from memory while the database failed
    std::int64_t pageHits = 0;       // page data found in the cache
    std::int64_t pageMisses = 0;     // page data read from the database
    std::int64_t pageHeld = 0;       // page data not cached, found held by another request
    std::int64_t dataRefused = 0;    // requests answered Busy: no room for their page data in time
    std::size_t dataBytes = 0;       // page data alive now (cached, held or reserved)
    std::size_t dataWaiting = 0;     // requests waiting for room for their page data
    std::int64_t popularityPending = 0;
    std::int64_t popularityLost = 0;
    std::size_t memoryEntries = 0;
    std::size_t pageCacheBytes = 0;
    std::vector<std::pair<std::string, std::int64_t>> firstSights;  // "source,outcome" -> count
};

enum class PageFailure {
    ShowNotFound,        // 404: every source says the id is no show (or it has no episode)
    RemoteFailed,        // 502: the sources could not be read
    StorageUnavailable,  // 503: the database failed or took longer than the deadline
    Busy,                // 503: too many first sights at once, or no room for the page data in time
    Internal,            // 500: a store failed, or the figures could not be read
};

struct ShowPage {
    sqlc::TvShow show;                     // as this request read it (before its increment)
    std::shared_ptr<const PageData> data;  // episodes, figures, the view's data map
    bool stored = false;                   // served from storage (counted), not a first sight
};

class ShowPages {
public:
    // The store and the finder outlive this object. A database failure met by a request is
    // written through `repeats`, so an outage under load writes a few lines with their count;
    // null: a reporter of its own.
    ShowPages(ShowStore& store, sources::EpisodeFinder& finder, PageSettings settings,
              std::shared_ptr<platform::log::Repeats> repeats = nullptr);

    std::expected<ShowPage, PageFailure> Get(std::string_view ttid, DataWait wait = DataWait::UntilDeadline);

    // HeldShow gives the stored show's record when answering it needs no I/O at all: trusted in
    // memory, with popularity written behind. The page is the caller's (one kept whole, drawn
    // before). It counts nothing: a caller that answers with it calls Served, else it calls Get
    // (on a thread that may block).
    std::optional<sqlc::TvShow> HeldShow(std::string_view ttid);
    void Served(const sqlc::TvShow& show);

    PageCache& cache() { return cache_; }
    ShowMemory& memory() { return memory_; }
    const PageSettings& settings() const { return settings_; }
    // Where the handlers over these pages report their own database failures.
    platform::log::Repeats& repeats() const { return *repeats_; }

    // Forget drops what is kept for the show (its record and its page data); ForgetAll drops
    // everything. The show channel calls them when it hears of a change.
    void Forget(std::string_view ttImdb);
    void ForgetAll();
    // AlsoForget adds what callers keep of a show (the handlers' pages drawn from its data): it
    // is called after each Forget with the title id, after ForgetAll with kAllShows. Added while
    // the program is wired, before requests are served.
    void AlsoForget(std::function<void(std::string_view ttImdb)> forget);

    // Close writes the popularity still pending (within `grace`); later requests are still
    // answered but their increments are no longer written.
    void Close(std::chrono::milliseconds grace);
    // FlushPopularity writes what is pending now (tests); true when nothing is left.
    bool FlushPopularity();

    PageCounts Counts() const;

private:
    platform::pg::Context Deadline() const { return platform::pg::Context::WithTimeout(settings_.dbTimeout); }
    // For reads only: a read that meets a connection the server dropped (a restart) runs once more
    // on a fresh one.
    platform::pg::Context ReadDeadline() const { return Deadline().Idempotent(); }
    std::expected<ShowPage, PageFailure> Stored(const platform::pg::Context& ctx, sqlc::TvShow show,
                                                std::uint64_t epoch, DataWait wait);
    std::expected<std::shared_ptr<const PageData>, PageFailure> Fill(const platform::pg::Context& ctx,
                                                                     const sqlc::TvShow& show, std::uint64_t epoch,
                                                                     DataWait wait);
    // The show's data when it is at hand: cached, or held by another request.
    std::shared_ptr<const PageData> Found(const sqlc::TvShow& show);
    // Reads and builds the show's data under a ticket of the data budget, and makes it found.
    std::expected<std::shared_ptr<const PageData>, PageFailure> ReadAndBuild(const platform::pg::Context& ctx,
                                                                             const sqlc::TvShow& show,
                                                                             std::uint64_t epoch, DataWait wait);
    void CountFirstSight(std::string_view source, std::string_view outcome);
    // A ticket to read and build page data, waiting for room within the request's deadline (or
    // not at all); nothing, counted and reported, when there is no room.
    std::optional<DataBudget::Ticket> AdmitFill(const platform::pg::Context& ctx, const sqlc::TvShow& show,
                                                DataWait wait);
    // `seen` is firstSightsStored_ as it was before the caller's lookup found nothing.
    std::expected<ShowPage, PageFailure> FirstSight(std::string_view ttid, std::uint64_t seen, DataWait wait);
    std::expected<ShowPage, PageFailure> CrawlAndStore(std::string_view ttid, std::uint64_t seen, DataWait wait);

    ShowStore& store_;
    sources::EpisodeFinder& finder_;
    PageSettings settings_;
    std::shared_ptr<platform::log::Repeats> repeats_;
    PageCache cache_;
    HeldPages held_;
    // The data of a show of many episodes is built on these (large_threads.hpp).
    LargeThreads largeBuilds_{2};
    // Page data alive at once, cached or held by requests (DataBytes).
    DataBudget dataBudget_;
    ShowMemory memory_;
    PopularityJoiner popularity_;
    std::unique_ptr<PopularityWriteBehind> behind_;  // null when POPULARITY_FLUSH is 0
    std::atomic<std::int64_t> lookupHits_{0}, lookupMisses_{0}, outageServed_{0}, pageHits_{0}, pageMisses_{0},
        pageHeld_{0}, dataRefused_{0};
    mutable std::mutex forgetMu_;
    std::vector<std::function<void(std::string_view)>> alsoForget_;
    mutable std::mutex firstSightsMu_;
    std::map<std::string, std::int64_t> firstSights_;
    // What a flight hands its waiters: done (stored, or read and cached), or why not.
    using Flight = SingleFlight<std::expected<void, PageFailure>>;
    Flight crawls_;
    Flight fills_;
    // First sights this process has stored: a crawl need not look the show up again when none
    // was stored since its caller's lookup.
    std::atomic<std::uint64_t> firstSightsStored_{0};
    std::atomic<std::size_t> inFirstSight_{0};
    std::atomic<std::size_t> crawling_{0};
};

// BuildPageData computes the derived data of a show's page from its episodes and figures.
std::shared_ptr<PageData> BuildPageData(const sqlc::TvShow& show, std::vector<sqlc::Episode> episodes,
                                        Figures figures);

// ToShowParams converts a found show into the store's insert parameters (its episodes convert
// with sources::ToEpisodeParams).
sqlc::CreateTVShowParams ToShowParams(const sources::Show& show, std::string_view ttid);

}  // namespace showdial::show
