// The first sight's claim across processes: a session-level advisory lock keyed by the title id
// (two keys, the first spelling "fsgt", apart from the create and refresh locks), taken with a
// try. Every claim of this process is held by one session of its own (ClaimSession), so a crawl
// that waits on a slow remote for minutes holds no connection of the pool; a lost session lets
// its locks go, so a crawler that dies hands the show to a waiter.
//
// The session is named after the instance (application_name), so a waiter can say in its log
// which instance crawls.
#include <thread>

#include "internal/show/pg_show_store.hpp"
#include "platform/log/log.hpp"

namespace showdial::show {
namespace {

namespace log = platform::log;

constexpr std::string_view kTryClaim = "select pg_try_advisory_lock(1718839156, hashtext($1))";
constexpr std::string_view kReleaseClaim = "select pg_advisory_unlock(1718839156, hashtext($1))";
constexpr std::string_view kNameSession = "select set_config('application_name', $1, false)";
constexpr std::string_view kClaimHolder =
    "select coalesce(max(a.application_name), '') from pg_locks l join pg_stat_activity a on a.pid = l.pid"
    " where l.locktype = 'advisory' and l.granted and l.classid = 1718839156"
    " and l.objid = hashtext($1)::oid and l.objsubid = 2";
constexpr std::chrono::milliseconds kPollEvery{50};

class LockHold final : public ClaimHold {
public:
    LockHold(ClaimSession& session, std::string ttid, std::chrono::milliseconds timeout)
        : session_(session), ttid_(std::move(ttid)), timeout_(timeout) {}
    ~LockHold() override { session_.Release(ttid_, timeout_); }

private:
    ClaimSession& session_;
    std::string ttid_;
    std::chrono::milliseconds timeout_;
};

FirstSightClaim Failed(platform::Error e) {
    FirstSightClaim c;
    c.kind = FirstSightClaim::Kind::Failed;
    c.error = std::move(e);
    return c;
}

FirstSightClaim StoredClaim(sqlc::TvShow show) {
    FirstSightClaim c;
    c.kind = FirstSightClaim::Kind::Stored;
    c.show = std::move(show);
    return c;
}

}  // namespace

platform::Result<bool> ClaimSession::TryClaim(std::string_view ttid, std::string_view instance,
                                              std::chrono::milliseconds timeout) {
    std::lock_guard lock(mu_);
    const auto ctx = Context::WithTimeout(timeout);
    // A session the server dropped (a restart) is only found out by using it: then once more on
    // a new one, which is safe, since the lost session's locks went with it.
    for (int attempt = 0;; ++attempt) {
        if (!conn_ || conn_->Broken()) {
            conn_.reset();
            auto made = platform::pg::Conn::Connect(ctx, params_);
            if (!made) return std::unexpected(made.error());
            std::string name;
            if (auto st = (*made)->QueryRow(ctx, kNameSession, instance).Scan(&name); !st) {
                return std::unexpected(st.error());
            }
            conn_ = std::move(*made);
        }
        bool got = false;
        auto st = conn_->QueryRow(ctx, kTryClaim, ttid).Scan(&got);
        if (st) return got;
        if (attempt > 0 || !(conn_->Lost() || conn_->Broken())) return std::unexpected(st.error());
        conn_.reset();
    }
}

void ClaimSession::Release(std::string_view ttid, std::chrono::milliseconds timeout) {
    std::lock_guard lock(mu_);
    if (!conn_) return;
    bool was = false;
    // A session that broke took its locks with it.
    if (auto st = conn_->QueryRow(Context::WithTimeout(timeout), kReleaseClaim, ttid).Scan(&was); !st) {
        log::Warn("failed to let a first sight's claim go", {{"ttid", ttid}, {"error", st.error()}});
    }
}

FirstSightClaim PgShowStore::ClaimFirstSight(std::string_view ttImdb, const ClaimOptions& options) {
    using Clock = std::chrono::steady_clock;
    auto ctx = [&] { return Context::WithTimeout(options.statement); };
    const auto until = Clock::now() + options.wait;
    const std::string ttid(ttImdb);
    bool waited = false;
    for (;;) {
        // Stored meanwhile? (A crawler commits before it lets the claim go.)
        auto stored = rows_.Lookup(ctx(), ttid);
        if (!stored) return Failed(stored.error());
        if (*stored) {
            Wrote(ttid, (*stored)->ID);
            return StoredClaim(std::move(**stored));
        }
        auto got = claims_.TryClaim(ttid, options.instance, options.statement);
        if (!got) return Failed(got.error());
        if (*got) {
            auto hold = std::make_unique<LockHold>(claims_, ttid, options.statement);
            // Claimed: it may have been stored between the look and the lock.
            auto again = rows_.Lookup(ctx(), ttid);
            if (!again) return Failed(again.error());
            if (*again) {
                Wrote(ttid, (*again)->ID);
                return StoredClaim(std::move(**again));
            }
            log::Info("first sight crawling", {{"ttid", ttid}, {"instance", options.instance}});
            FirstSightClaim c;
            c.hold = std::move(hold);
            return c;
        }
        if (!waited) {
            waited = true;
            std::string holder;
            (void)pool_->QueryRow(ctx(), kClaimHolder, ttid).Scan(&holder);
            log::Info("first sight waiting for another instance",
                      {{"ttid", ttid}, {"instance", options.instance}, {"crawling", holder}});
        }
        if (Clock::now() + kPollEvery > until) {
            FirstSightClaim c;
            c.kind = FirstSightClaim::Kind::TimedOut;
            return c;
        }
        std::this_thread::sleep_for(kPollEvery);
    }
}

}  // namespace showdial::show
