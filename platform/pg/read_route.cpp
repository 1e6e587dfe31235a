#include "platform/pg/read_route.hpp"

#include <charconv>

#include "platform/log/log.hpp"

namespace platform::pg {
namespace {

namespace log = platform::log;

// The lag counts as none while the replica streams and has replayed everything it received: an
// idle primary sends no transactions, and the last replayed one grows old without any lag. A
// replica that has WAL left to replay but has replayed no transaction since it started cannot
// tell its lag: it counts as lagging without end until it replays one.
constexpr std::string_view kReplicaState =
    "select pg_is_in_recovery(),"
    " case when exists (select 1 from pg_stat_wal_receiver where status = 'streaming')"
    "           and pg_last_wal_receive_lsn() = pg_last_wal_replay_lsn() then 0"
    "      when pg_last_xact_replay_timestamp() is null then"
    "           case when pg_last_wal_receive_lsn() is distinct from pg_last_wal_replay_lsn() then 1e15 else 0 end"
    "      else extract(epoch from now() - pg_last_xact_replay_timestamp()) * 1000 end::float8,"
    " coalesce(pg_last_wal_replay_lsn()::text, '0/0')";
// The insert position, not the write position: with synchronous_commit off a commit returns
// before its record is written, and the write position may still be short of it.
constexpr std::string_view kPrimaryLsn = "select pg_current_wal_insert_lsn()::text";
constexpr std::string_view kReplayedLsn = "select coalesce(pg_last_wal_replay_lsn()::text, '0/0')";
constexpr std::chrono::seconds kCheckTimeout{1};

// Broken: the replica could not be reached or its connection broke, so the primary answers.
bool Broken(const platform::Error& e) { return platform::IsUnavailable(e); }

}  // namespace

std::optional<std::uint64_t> ParseLsn(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
    std::uint32_t hi = 0;
    std::uint32_t lo = 0;
    const char* b = text.data();
    auto [e1, c1] = std::from_chars(b, b + slash, hi, 16);
    auto [e2, c2] = std::from_chars(b + slash + 1, b + text.size(), lo, 16);
    if (c1 != std::errc() || e1 != b + slash || c2 != std::errc() || e2 != b + text.size()) return std::nullopt;
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

ReplicaState CheckReplica(DBTX& replica, const Context& ctx, std::chrono::milliseconds maxLag) {
    ReplicaState state;
    bool recovering = false;
    double lagMs = 0;
    std::string lsn;
    if (auto st = replica.QueryRow(ctx, kReplicaState).Scan(&recovering, &lagMs, &lsn); !st) {
        state.reason = st.error().message;
        return state;
    }
    state.replayed = ParseLsn(lsn).value_or(0);
    if (!recovering) {
        state.reason = "not in recovery (not a replica)";
    } else if (lagMs > static_cast<double>(maxLag.count())) {
        state.reason = "replay lag " + std::to_string(static_cast<std::int64_t>(lagMs)) + "ms over " +
                       std::to_string(maxLag.count()) + "ms";
    } else {
        state.usable = true;
    }
    return state;
}

ReadRoute::ReadRoute(std::shared_ptr<Pool> primary, std::shared_ptr<Pool> replica, ReplicaSettings settings)
    : primary_(std::move(primary)), replica_(std::move(replica)), settings_(settings) {
    if (replica_) checker_ = std::thread([this] { Loop(); });
}

ReadRoute::~ReadRoute() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (checker_.joinable()) checker_.join();
}

void ReadRoute::Loop() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
        lock.unlock();
        Check();
        lock.lock();
        wake_.wait_for(lock, settings_.checkEvery, [this] { return stopping_; });
    }
}

void ReadRoute::Check() {
    if (!replica_) return;
    Note(CheckReplica(*replica_, Context::WithTimeout(kCheckTimeout), settings_.maxLag));
}

void ReadRoute::Note(const ReplicaState& state) {
    if (state.replayed > replayed_.load(std::memory_order_acquire)) {
        replayed_.store(state.replayed, std::memory_order_release);
    }
    const bool was = usable_.exchange(state.usable, std::memory_order_acq_rel);
    std::lock_guard lock(mu_);
    if (state.usable) {
        if (!was && warnedSinceUsable_) log::Info("replica in use again");
        warnedSinceUsable_ = false;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (lastWarn_ && now - *lastWarn_ < settings_.warnEvery) return;
    lastWarn_ = now;
    warnedSinceUsable_ = true;
    log::Warn("replica skipped, reading from the primary", {{"reason", state.reason}});
}

bool ReadRoute::ReplayedAtLeast(std::uint64_t lsn) {
    if (!ReplicaInUse()) return false;
    if (replayed_.load(std::memory_order_acquire) >= lsn) return true;
    std::string text;
    if (auto st = replica_->QueryRow(Context::WithTimeout(kCheckTimeout), kReplayedLsn).Scan(&text); !st) return false;
    const std::uint64_t now = ParseLsn(text).value_or(0);
    if (now > replayed_.load(std::memory_order_acquire)) replayed_.store(now, std::memory_order_release);
    return now >= lsn;
}

void ReadRoute::HoldUntilReplayed(std::uint64_t lsn) {
    if (!replica_) return;
    const std::int64_t until = (std::chrono::steady_clock::now() + settings_.maxLag).time_since_epoch().count();
    // Both only grow: two holds at once end with the further position and the later end.
    for (auto at = holdUntil_.load(std::memory_order_acquire);
         at < until && !holdUntil_.compare_exchange_weak(at, until, std::memory_order_acq_rel);) {
    }
    for (auto at = holdLsn_.load(std::memory_order_acquire);
         at < lsn && !holdLsn_.compare_exchange_weak(at, lsn, std::memory_order_acq_rel);) {
    }
}

bool ReadRoute::Held() const {
    const std::uint64_t lsn = holdLsn_.load(std::memory_order_acquire);
    if (lsn == 0 || replayed_.load(std::memory_order_acquire) >= lsn) return false;
    // Only while a hold is pending does a read look at the clock.
    return std::chrono::steady_clock::now().time_since_epoch().count() < holdUntil_.load(std::memory_order_acquire);
}

platform::Result<std::uint64_t> ReadRoute::PrimaryLsn(const Context& ctx) {
    std::string text;
    if (auto st = primary_->QueryRow(ctx, kPrimaryLsn).Scan(&text); !st) return std::unexpected(st.error());
    auto lsn = ParseLsn(text);
    if (!lsn) return platform::Fail(platform::Code::internal, "cannot read WAL position " + text);
    return *lsn;
}

ReadCounts ReadRoute::Counts() const {
    return ReadCounts{replicaReads_.load(std::memory_order_relaxed), primaryReads_.load(std::memory_order_relaxed)};
}

template <class F>
auto ReadRoute::Route(F&& read) -> decltype(read(std::declval<DBTX&>())) {
    if (ReplicaInUse() && !Held()) {
        auto r = read(static_cast<DBTX&>(*replica_));
        const platform::Error* failed = nullptr;
        if constexpr (std::is_same_v<decltype(r), BatchResults>) {
            failed = r.FirstError();
        } else {
            failed = r ? nullptr : &r.error();
        }
        if (!failed || !Broken(*failed)) {
            replicaReads_.fetch_add(1, std::memory_order_relaxed);
            return r;
        }
        // The replica went away between checks: skip it until a check finds it back.
        Note(ReplicaState{false, 0, failed->message});
    }
    primaryReads_.fetch_add(1, std::memory_order_relaxed);
    return read(static_cast<DBTX&>(*primary_));
}

platform::Result<CommandTag> ReadRoute::ExecArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    return Route([&](DBTX& db) { return db.ExecArgs(ctx, sql, args); });
}

platform::Result<Rows> ReadRoute::QueryArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    return Route([&](DBTX& db) { return db.QueryArgs(ctx, sql, args); });
}

Row ReadRoute::QueryRowArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) {
    // A Row keeps its failure to itself, so the replica's attempt runs as a whole result.
    auto pick = [&](Pool& pool) { return pool.Run(ctx, sql, args); };
    auto r = Route([&](DBTX& db) { return pick(static_cast<Pool&>(db)); });
    return Row(std::move(r));
}

BatchResults ReadRoute::SendBatch(const Context& ctx, const Batch& batch) {
    return Route([&](DBTX& db) { return db.SendBatch(ctx, batch); });
}

}  // namespace platform::pg
