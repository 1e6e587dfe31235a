#include "internal/show/show_page.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "internal/show/show_channel.hpp"
#include "internal/showview/episodes_json.hpp"
#include "internal/showview/figures.hpp"
#include "internal/showview/page_data.hpp"
#include "internal/sources/params.hpp"
#include "platform/log/log.hpp"

namespace showdial::show {
namespace {

namespace log = platform::log;

bool PastDeadline(const platform::Error& e) {
    return platform::pg::IsDeadlineExceeded(e);
}

// A counter slot taken for the length of a scope, refused beyond `limit`.
class Slot {
public:
    Slot(std::atomic<std::size_t>& counter, std::size_t limit) : counter_(counter) {
        taken_ = counter_.fetch_add(1, std::memory_order_acq_rel) < limit;
    }
    ~Slot() { counter_.fetch_sub(1, std::memory_order_acq_rel); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    bool taken() const { return taken_; }

private:
    std::atomic<std::size_t>& counter_;
    bool taken_ = false;
};

}  // namespace

sqlc::CreateTVShowParams ToShowParams(const sources::Show& show, std::string_view ttid) {
    return sources::ToTvShowParams(show, ttid);
}

std::shared_ptr<PageData> BuildPageData(const sqlc::TvShow& show, std::vector<sqlc::Episode> episodes,
                                        Figures figures) {
    auto page = std::make_shared<PageData>();
    page->episodes = std::move(episodes);
    page->figures = std::move(figures);
    auto json = showview::EncodeEpisodes(page->episodes);
    if (!json) {
        log::Error("failed to marshal episodes", {{"ttid", show.TtImdb}, {"error", json.error()}});
        return nullptr;
    }
    // A show without a rated episode has no figure: the page says "no ratings yet".
    page->data = showview::BuildTvShowData(showview::TvShowPageData{
        .ttid = show.TtImdb,
        .show = &show,
        .episodes = page->episodes,
        .episodesJson = std::move(*json),
        .avgRating = page->figures.avg,
        .medianRating = page->figures.median,
        .seasons = showview::SeasonFigureMaps(page->figures.seasons),
        .totalVotes = showview::TotalVoteCount(page->episodes),
    });
    page->Measure();
    return page;
}

ShowPages::ShowPages(ShowStore& store, sources::EpisodeFinder& finder, PageSettings settings,
                     std::shared_ptr<platform::log::Repeats> repeats)
    : store_(store),
      finder_(finder),
      settings_(settings),
      repeats_(repeats ? std::move(repeats) : std::make_shared<platform::log::Repeats>()),
      cache_(settings.cacheBytes),
      dataBudget_(DataBytes(settings), settings.cacheBytes),
      memory_(settings.showMemoryEntries),
      popularity_(store, settings.dbTimeout) {
    if (settings.popularityFlush.count() > 0) {
        behind_ = std::make_unique<PopularityWriteBehind>(store, settings.popularityFlush, settings.dbTimeout);
    }
}

std::size_t DataBytes(const PageSettings& settings) {
    if (settings.dataBytes > 0) return settings.dataBytes;
    // Beside what the cache keeps, room for the requests drawing pages from data it could not
    // keep (shows read round-robin beyond its size): a few of the largest shows at once.
    return settings.cacheBytes + std::max<std::size_t>(2 * settings.cacheBytes, 64u << 20);
}

std::expected<ShowPage, PageFailure> ShowPages::Get(std::string_view ttid, DataWait wait) {
    const platform::pg::Context ctx = ReadDeadline();
    // While the show channel listens, a record held is as new as the database's.
    if (memory_.Trusted()) {
        const std::uint64_t epoch = memory_.Epoch();
        if (auto held = memory_.Find(ttid)) {
            lookupHits_.fetch_add(1, std::memory_order_relaxed);
            return Stored(ctx, std::move(*held), epoch, wait);
        }
    }
    lookupMisses_.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t epoch = memory_.Epoch();
    const std::uint64_t seen = firstSightsStored_.load(std::memory_order_acquire);
    auto found = store_.Lookup(ctx, ttid);
    if (!found) {
        // The database is out of reach: a show held from before is still answered.
        if (auto held = memory_.Find(ttid)) {
            outageServed_.fetch_add(1, std::memory_order_relaxed);
            repeats_->Warn("tv show served from memory", found.error(), {{"ttid", ttid}});
            return Stored(ctx, std::move(*held), epoch, wait);
        }
        repeats_->Error("failed to check tv show", found.error(), {{"ttid", ttid}});
        return std::unexpected(PageFailure::StorageUnavailable);
    }
    if (*found) {
        memory_.Put(**found, epoch);
        return Stored(ctx, std::move(**found), epoch, wait);
    }
    return FirstSight(ttid, seen, wait);
}

std::optional<sqlc::TvShow> ShowPages::HeldShow(std::string_view ttid) {
    if (!behind_ || !memory_.Trusted()) return std::nullopt;
    return memory_.Find(ttid);
}

void ShowPages::Served(const sqlc::TvShow& show) {
    lookupHits_.fetch_add(1, std::memory_order_relaxed);
    log::Info("tv show exists", {{"ttid", show.TtImdb}, {"title", show.Name}});
    if (behind_) behind_->Add(show.TtImdb);
}

void ShowPages::Forget(std::string_view ttImdb) {
    // Another instance wrote it: the next reads wait for the replica to have the write. Told
    // before the record goes, so that no read between the two finds the replica's old row and
    // keeps it (a read begun before is refused by the memory's epoch).
    const auto held = memory_.Find(ttImdb);
    store_.Wrote(ttImdb, held ? held->ID : 0);
    const auto id = memory_.Forget(ttImdb);
    if (id) {
        cache_.Erase(*id);
        held_.Erase(*id);
    }
    // Whether or not the record was held here: a page may be kept for a show whose record left.
    const std::lock_guard lock(forgetMu_);
    for (const auto& forget : alsoForget_) forget(ttImdb);
}

void ShowPages::ForgetAll() {
    // Any show may have changed (an import, or changes missed while nobody listened): the next
    // reads wait for the replica to have them. Told first, as in Forget.
    store_.Wrote(kAllShows, 0);
    memory_.ForgetAll();
    cache_.Clear();
    held_.Clear();
    const std::lock_guard lock(forgetMu_);
    for (const auto& forget : alsoForget_) forget(kAllShows);
}

void ShowPages::AlsoForget(std::function<void(std::string_view ttImdb)> forget) {
    const std::lock_guard lock(forgetMu_);
    alsoForget_.push_back(std::move(forget));
}

void ShowPages::Close(std::chrono::milliseconds grace) {
    if (behind_) behind_->Close(grace);
}

bool ShowPages::FlushPopularity() { return behind_ ? behind_->Flush() : true; }

void ShowPages::CountFirstSight(std::string_view source, std::string_view outcome) {
    std::string key(source.empty() ? "none" : source);
    key.append(",").append(outcome);
    const std::lock_guard lock(firstSightsMu_);
    ++firstSights_[key];
}

PageCounts ShowPages::Counts() const {
    PageCounts c;
    c.lookupHits = lookupHits_.load(std::memory_order_relaxed);
    c.lookupMisses = lookupMisses_.load(std::memory_order_relaxed);
    c.outageServed = outageServed_.load(std::memory_order_relaxed);
    c.pageHits = pageHits_.load(std::memory_order_relaxed);
    c.pageMisses = pageMisses_.load(std::memory_order_relaxed);
    c.pageHeld = pageHeld_.load(std::memory_order_relaxed);
    c.dataRefused = dataRefused_.load(std::memory_order_relaxed);
    c.dataBytes = dataBudget_.Alive();
    c.dataWaiting = dataBudget_.Waiting();
    if (behind_) {
        c.popularityPending = behind_->Pending();
        c.popularityLost = behind_->Lost();
    }
    c.memoryEntries = memory_.Size();
    c.pageCacheBytes = cache_.Bytes();
    const std::lock_guard lock(firstSightsMu_);
    c.firstSights.assign(firstSights_.begin(), firstSights_.end());
    return c;
}

std::optional<DataBudget::Ticket> ShowPages::AdmitFill(const platform::pg::Context& ctx, const sqlc::TvShow& show,
                                                       DataWait wait) {
    // The wait is on the worker thread serving the request, as a database read would be, and
    // within the same deadline; the waiter holds nothing meanwhile.
    const auto now = std::chrono::steady_clock::now();
    const auto until = wait == DataWait::No ? now : ctx.deadline.value_or(now + settings_.dbTimeout);
    auto ticket = dataBudget_.Admit(until);
    if (!ticket) {
        dataRefused_.fetch_add(1, std::memory_order_relaxed);
        repeats_->Warn("no room for page data", platform::Error("page data budget full"), {{"ttid", show.TtImdb}});
    }
    return ticket;
}

std::shared_ptr<const PageData> ShowPages::Found(const sqlc::TvShow& show) {
    if (auto hit = cache_.Find(show.ID, show.UpdatedAt)) return hit;
    return held_.Find(show.ID, show.UpdatedAt);
}

std::expected<std::shared_ptr<const PageData>, PageFailure> ShowPages::Fill(const platform::pg::Context& ctx,
                                                                            const sqlc::TvShow& show,
                                                                            std::uint64_t epoch, DataWait wait) {
    if (auto hit = cache_.Find(show.ID, show.UpdatedAt)) {
        pageHits_.fetch_add(1, std::memory_order_relaxed);
        return hit;
    }
    if (auto held = held_.Find(show.ID, show.UpdatedAt)) {
        pageHeld_.fetch_add(1, std::memory_order_relaxed);
        return held;
    }
    pageMisses_.fetch_add(1, std::memory_order_relaxed);
    // Concurrent misses of one show read it once; the others then find it cached or held by the
    // leader's request (or, when the leader failed, read it themselves).
    std::shared_ptr<const PageData> made;
    const auto flight = fills_.Run(std::to_string(show.ID), [&]() -> std::expected<void, PageFailure> {
        auto own = ReadAndBuild(ctx, show, epoch, wait);
        if (!own) return std::unexpected(own.error());
        made = std::move(*own);
        return {};
    });
    if (flight.led) {
        if (flight.value) return made;
        return std::unexpected(flight.value.error());
    }
    if (auto hit = Found(show)) return hit;
    return ReadAndBuild(ctx, show, epoch, wait);
}

std::expected<std::shared_ptr<const PageData>, PageFailure> ShowPages::ReadAndBuild(const platform::pg::Context& ctx,
                                                                                    const sqlc::TvShow& show,
                                                                                    std::uint64_t epoch,
                                                                                    DataWait wait) {
    auto ticket = AdmitFill(ctx, show, wait);
    if (!ticket) return std::unexpected(PageFailure::Busy);
    // While it waited for room, another request may have made the show's data.
    if (auto hit = Found(show)) return hit;
    auto read = store_.ReadPage(ctx, show.ID);
    if (!read) {
        repeats_->Error("failed to get episodes", read.error(), {{"ttid", show.TtImdb}});
        return std::unexpected(PastDeadline(read.error()) ? PageFailure::StorageUnavailable : PageFailure::Internal);
    }
    // A show of this many episodes has data of tens of megabytes (over 8 MiB from about 800).
    constexpr std::size_t kLargeEpisodes = 500;
    std::shared_ptr<PageData> built;
    const auto build = [&] { built = BuildPageData(show, std::move(read->episodes), std::move(read->figures)); };
    if (read->episodes.size() >= kLargeEpisodes) {
        largeBuilds_.Run(build);
    } else {
        build();
    }
    auto made = ticket->Count(std::move(built));
    if (!made) return std::unexpected(PageFailure::Internal);
    cache_.Insert(show.ID, show.UpdatedAt, made);
    held_.Put(show.ID, show.UpdatedAt, made);
    // A change heard while reading may be newer than what was read: not kept then.
    if (memory_.Epoch() != epoch) {
        cache_.Erase(show.ID);
        held_.Erase(show.ID);
    }
    return made;
}

std::expected<ShowPage, PageFailure> ShowPages::Stored(const platform::pg::Context& ctx, sqlc::TvShow show,
                                                      std::uint64_t epoch, DataWait wait) {
    auto data = Fill(ctx, show, epoch, wait);
    if (!data) return std::unexpected(data.error());
    log::Info("tv show exists", {{"ttid", show.TtImdb}, {"title", show.Name}});
    if (behind_) {
        behind_->Add(show.TtImdb);
    } else {
        popularity_.Add(show.TtImdb);
    }
    return ShowPage{std::move(show), std::move(*data), true};
}

std::expected<ShowPage, PageFailure> ShowPages::FirstSight(std::string_view ttid, std::uint64_t seen,
                                                          DataWait wait) {
    const Slot inPath(inFirstSight_, 4 * settings_.firstSightLimit);
    if (!inPath.taken()) return std::unexpected(PageFailure::Busy);

    std::optional<std::expected<ShowPage, PageFailure>> led;
    const auto flight = crawls_.Run(ttid, [&]() -> std::expected<void, PageFailure> {
        led = CrawlAndStore(ttid, seen, wait);
        if (!*led) return std::unexpected(led->error());
        // Counted before the flight ends, so a request that looked up before it and leads the
        // next flight looks the show up again.
        firstSightsStored_.fetch_add(1, std::memory_order_acq_rel);
        return {};
    });
    if (flight.led) return std::move(*led);
    if (!flight.value) return std::unexpected(flight.value.error());
    // Another request stored the show while we waited: serve what it stored.
    const platform::pg::Context ctx = ReadDeadline();
    auto after = store_.Lookup(ctx, ttid);
    if (!after) {
        repeats_->Error("failed to check tv show", after.error(), {{"ttid", ttid}});
        return std::unexpected(PageFailure::StorageUnavailable);
    }
    if (!*after) return std::unexpected(PageFailure::Internal);
    return Stored(ctx, std::move(**after), memory_.Epoch(), wait);
}

std::expected<ShowPage, PageFailure> ShowPages::CrawlAndStore(std::string_view ttid, std::uint64_t seen,
                                                             DataWait wait) {
    const Slot crawl(crawling_, settings_.firstSightLimit);
    if (!crawl.taken()) return std::unexpected(PageFailure::Busy);
    if (firstSightsStored_.load(std::memory_order_acquire) != seen) {
        // A crawl (maybe of this id) finished between the caller's lookup and this point. Other
        // processes' first sights are caught by the create's own lookup under its lock.
        const platform::pg::Context ctx = ReadDeadline();
        auto again = store_.Lookup(ctx, ttid);
        if (!again) {
            repeats_->Error("failed to check tv show", again.error(), {{"ttid", ttid}});
            return std::unexpected(PageFailure::StorageUnavailable);
        }
        if (*again) return Stored(ctx, std::move(**again), memory_.Epoch(), wait);
    }

    // One process of those sharing the database crawls; the others wait for its show.
    const FirstSightClaim claim = store_.ClaimFirstSight(
        ttid, ClaimOptions{settings_.instance, settings_.dbTimeout, settings_.firstSightWait});
    switch (claim.kind) {
        case FirstSightClaim::Kind::Crawl:
            break;
        case FirstSightClaim::Kind::Stored:
            return Stored(ReadDeadline(), *claim.show, memory_.Epoch(), wait);
        case FirstSightClaim::Kind::TimedOut:
            log::Warn("first sight still crawled elsewhere", {{"ttid", ttid}});
            return std::unexpected(PageFailure::Busy);
        case FirstSightClaim::Kind::Failed:
            repeats_->Error("failed to check tv show", *claim.error, {{"ttid", ttid}});
            return std::unexpected(PageFailure::StorageUnavailable);
    }

    auto found = finder_.Find(ttid);
    if (!found) {
        if (found.error().AllNotFound()) {
            CountFirstSight("", "not_found");
            log::Error("show not found", {{"ttid", ttid}});
            return std::unexpected(PageFailure::ShowNotFound);
        }
        CountFirstSight("", "remote_failed");
        return std::unexpected(PageFailure::RemoteFailed);
    }
    if (found->episodes.empty()) {
        CountFirstSight(found->source, "not_found");
        log::Error("show not found", {{"ttid", ttid}});
        return std::unexpected(PageFailure::ShowNotFound);
    }
    std::vector<sqlc::CreateEpisodesParams> params;
    params.reserve(found->episodes.size());
    for (const sources::Episode& e : found->episodes) params.push_back(sources::ToEpisodeParams(e));

    // The crawl may have taken long: the storing gets a deadline of its own.
    const platform::pg::Context ctx = Deadline();
    auto created = store_.Create(ctx, ToShowParams(*found, ttid), params);
    if (!created) {
        CountFirstSight(found->source, "store_failed");
        const bool episodes = created.error().step == CreateStep::CreateEpisodes;
        repeats_->Error(episodes ? "failed to create episodes" : "failed to create tv show", created.error().error,
                        {{"ttid", ttid}});
        return std::unexpected(PastDeadline(created.error().error) ? PageFailure::StorageUnavailable
                                                                   : PageFailure::Internal);
    }
    if (created->existing) {
        // Another process stored it first: its stored page, counted like any other.
        return Stored(ctx, std::move(created->show), memory_.Epoch(), wait);
    }
    CountFirstSight(found->source, "stored");
    log::Info("ttshowid", {{"id", created->show.ID}});
    log::Info("scraped seasons", {{"ttid", ttid}, {"title", found->title}});

    auto figures = store_.ReadFigures(ctx, created->show.ID);
    if (!figures) {
        repeats_->Error("failed to calculate avg rating for the show", figures.error(), {{"ttid", ttid}});
        return std::unexpected(PastDeadline(figures.error()) ? PageFailure::StorageUnavailable : PageFailure::Internal);
    }
    auto data = BuildPageData(created->show, std::move(created->episodes), std::move(*figures));
    if (!data) return std::unexpected(PageFailure::Internal);
    return ShowPage{std::move(created->show), std::move(data), false};
}

}  // namespace showdial::show
