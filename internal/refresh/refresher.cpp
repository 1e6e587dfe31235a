// The refresher's queue, workers and one refresh: see refresher.hpp.
#include "internal/refresh/refresher.hpp"

#include "internal/show/rows.hpp"
#include "platform/log/log.hpp"

namespace showdial::refresh {
namespace {

namespace log = platform::log;
// The owner of the show rows, under a name that the `show` parameters here do not hide.
namespace store = showdial::show;

// Each statement of a refresh has a deadline of its own, the replacement one for the whole
// transaction.
platform::pg::Context Ctx() { return platform::pg::Context::WithTimeout(std::chrono::seconds(30)); }

// Reasons lists every source's failure as "source: kind: text".
log::Value::List Reasons(const sources::ChainFailure& failure) {
    log::Value::List out;
    for (const auto& a : failure.attempts) {
        std::string reason = a.source + ": " + std::string(sources::ReasonWord(a.failure.kind));
        if (!a.failure.error.empty()) reason += ": " + a.failure.error;
        out.push_back(std::move(reason));
    }
    // A chain that recorded no attempts still gives the log line one reason.
    if (out.empty()) out.push_back("no source was asked");
    return out;
}

// LockRelease lets the show's refresh lock go on every way out of a refresh.
struct LockRelease {
    platform::pg::Conn& conn;
    const std::string& ttid;
    ~LockRelease() {
        // The unlock uses the connection that took the lock and a deadline of its own. A
        // destructor has no result to return, so a failure is only logged.
        if (auto st = store::Rows(conn).UnlockRefresh(Ctx(), ttid); !st) {
            log::Warn("refresh lock not released", {{"ttid", ttid}, {"error", st.error()}});
        }
    }
};

}  // namespace

std::shared_ptr<Refresher> Refresher::New(std::shared_ptr<platform::pg::Pool> pool,
                                          std::shared_ptr<sources::EpisodeFinder> finder, Config config) {
    // The offset stays zero when refreshing is off or the database clock can't be read; ages are
    // then judged by this machine's clock alone.
    std::chrono::microseconds offset{0};
    if (config.after.count() > 0) {
        const auto here = std::chrono::system_clock::now();
        if (auto now = store::Rows(*pool).DatabaseNow(Ctx()); now && now->Valid) {
            // A database clock two hours ahead gives +2h. The local time was read before the
            // query, so the query's delay is counted in as well.
            offset = std::chrono::duration_cast<std::chrono::microseconds>(now->Time - here);
        } else {
            log::Warn("cannot read the database clock", {{"error", now ? platform::Error("null") : now.error()}});
        }
    }
    // make_shared needs a public constructor; Key, which only Refresher can create, keeps other
    // code from calling it.
    return std::make_shared<Refresher>(Key{}, std::move(pool), std::move(finder), std::move(config), offset);
}

Refresher::Refresher(Key, std::shared_ptr<platform::pg::Pool> pool, std::shared_ptr<sources::EpisodeFinder> finder,
                     Config config, std::chrono::microseconds clockOffset)
    : pool_(std::move(pool)), finder_(std::move(finder)), config_(std::move(config)), clockOffset_(clockOffset) {
    if (config_.after.count() <= 0) return;
    for (int i = 0; i < config_.workers; ++i) {
        // The threads hold a plain `this`, so they don't keep the refresher alive; the destructor
        // has to join them.
        workers_.emplace_back([this](std::stop_token stop) { Work(stop); });
    }
}

Refresher::~Refresher() {
    // Every worker is told to stop before the first join, so they wind down together.
    for (auto& w : workers_) w.request_stop();
    wake_.notify_all();
    workers_.clear();  // joins: a refresh under way finishes first
}

bool Refresher::Stale(const sqlc::TvShow& show) const {
    // A null or infinite timestamp has no age to measure, so such a show is never queued.
    if (!show.UpdatedAt.Valid || show.UpdatedAt.Infinity != platform::pg::kFinite) return false;
    const auto databaseNow = std::chrono::system_clock::now() + clockOffset_;
    // An age of exactly `after` already counts as stale.
    return databaseNow - show.UpdatedAt.Time >= config_.after;
}

Refresher::Clock::time_point Refresher::Now() const { return config_.clock ? config_.clock() : Clock::now(); }

void Refresher::OnStoredShow(const sqlc::TvShow& show) {
    if (config_.after.count() <= 0 || !Stale(show)) return;
    const auto now = Now();
    {
        const std::lock_guard lock(mu_);
        if (pending_.contains(show.TtImdb)) return;
        // The entry stays past its time: its count of failures sets the next wait.
        if (auto it = notBefore_.find(show.TtImdb); it != notBefore_.end() && it->second.until > now) return;
        // A show turned away here is not put in pending_, so a later request can still queue it.
        if (queue_.size() >= config_.queueLimit) return;
        pending_.insert(show.TtImdb);
        queue_.push_back(show);
    }
    wake_.notify_one();
}

std::function<void(const sqlc::TvShow&)> Refresher::Hook() {
    // The page's hook may outlive main's handle, so it shares ownership.
    return [self = shared_from_this()](const sqlc::TvShow& show) { self->OnStoredShow(show); };
}

void Refresher::Work(std::stop_token stop) {
    // The connection lives outside the loop, so one worker reuses it from refresh to refresh.
    std::unique_ptr<platform::pg::Conn> conn;
    for (;;) {
        sqlc::TvShow show;
        {
            std::unique_lock lock(mu_);
            // After a stop request the wait returns whether the queue has entries, so a worker
            // goes on until the queue is empty and then returns.
            if (!wake_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
            show = std::move(queue_.front());
            queue_.pop_front();
            // Raised under the same lock as the pop, so WaitIdle can't see an empty queue while
            // this show is still unaccounted for.
            ++running_;
        }
        // Runs without mu_, so requests can go on queueing shows during a slow refresh.
        const Outcome outcome = RefreshNow(show, conn);
        Finish(show.TtImdb, outcome);
    }
}

std::array<std::int64_t, 4> Refresher::Counts() const {
    std::array<std::int64_t, 4> out{};
    // Each counter is read on its own, so the four values need not belong to one instant.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = outcomes_[i].load(std::memory_order_relaxed);
    return out;
}

void Refresher::Finish(const std::string& ttid, Outcome outcome) {
    // The enum value is the index, so a new Outcome needs a larger array here and in Counts.
    outcomes_[static_cast<std::size_t>(outcome)].fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard lock(mu_);
    // Leaving pending_ and setting the wait happen under one lock, so no request can queue the
    // show in between.
    pending_.erase(ttid);
    --running_;
    if (outcome == Outcome::Failed || outcome == Outcome::Busy) {
        const auto now = Now();
        int failures = 0;
        if (auto it = notBefore_.find(ttid); it != notBefore_.end()) failures = it->second.failures;
        // A busy show is another process's refresh, not the remote's failure: it waits the
        // first wait again without raising the count.
        if (outcome == Outcome::Failed) ++failures;
        // Only a show not yet remembered makes the map grow; a known one overwrites its entry and
        // pushes nobody out.
        if (!notBefore_.contains(ttid) && notBefore_.size() >= config_.rememberedFailures) {
            // Forget the one that may be tried soonest (a past wait first).
            auto soonest = notBefore_.begin();
            for (auto it = notBefore_.begin(); it != notBefore_.end(); ++it) {
                if (it->second.until < soonest->second.until) soonest = it;
            }
            if (soonest != notBefore_.end()) notBefore_.erase(soonest);
        }
        if (config_.rememberedFailures > 0) {
            // A show found busy with no failures behind it keeps a count of 0 but waits as after
            // one. With two behind it, it keeps 2 and waits as after two.
            const auto wait = config_.RetryAfter(std::max(failures, 1));
            notBefore_[ttid] = Wait{now + std::chrono::duration_cast<Clock::duration>(wait), failures};
        }
    } else {
        // Refreshed and Fresh both clear the count, so the next failure starts again at the
        // shortest wait.
        notBefore_.erase(ttid);
    }
    if (queue_.empty() && running_ == 0) idle_.notify_all();
}

void Refresher::WaitIdle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

// The order is connection, lock, second age check, fetch, replace. The back-off and the counters
// are left to Finish, so a direct call changes neither.
Outcome Refresher::RefreshNow(const sqlc::TvShow& show, std::unique_ptr<platform::pg::Conn>& conn) {
    const std::string& ttid = show.TtImdb;
    auto fail = [&](const platform::Error& e) {
        log::Warn("refresh failed", {{"ttid", ttid}, {"error", e}});
        return Outcome::Failed;
    };
    if (!conn || conn->Broken()) {
        conn.reset();
        // If connecting fails, `conn` stays empty and the next refresh on this worker tries again.
        auto made = platform::pg::Conn::Connect(platform::pg::Context::WithTimeout(std::chrono::seconds(10)),
                                                pool_->Config().conn);
        if (!made) return fail(made.error());
        conn = std::move(*made);
    }
    const store::Rows rows(*conn);
    auto locked = rows.TryLockRefresh(Ctx(), ttid);
    if (!locked) return fail(locked.error());
    // Returns before LockRelease exists, so a lock held elsewhere is not released from here.
    if (!*locked) return Outcome::Busy;
    const LockRelease release{*conn, ttid};

    // The record may have aged in the queue while another process refreshed the show, so the
    // database is asked again now that the lock is held.
    auto stale = rows.StillStale(Ctx(), show.ID, config_.after);
    if (!stale) return fail(stale.error());
    if (!*stale) return Outcome::Fresh;

    auto found = finder_->Find(ttid);
    if (!found) {
        log::Warn("refresh failed", {{"ttid", ttid}, {"reasons", Reasons(found.error())}});
        return Outcome::Failed;
    }
    // An empty answer counts as a failure, so it never reaches Replace and the stored episodes
    // stay.
    if (found->episodes.empty()) {
        const std::string source = found->source.empty() ? "finder" : found->source;
        log::Warn("refresh failed", {{"ttid", ttid}, {"reasons", log::Value::List{source + ": no episodes"}}});
        return Outcome::Failed;
    }
    if (auto st = store::Replace(*conn, Ctx(), show.ID, *found); !st) return fail(st.error());
    log::Info(
        "show refreshed",
        {{"ttid", ttid}, {"source", found->source}, {"episodes", static_cast<std::int64_t>(found->episodes.size())}});
    return Outcome::Refreshed;
}

}  // namespace showdial::refresh
