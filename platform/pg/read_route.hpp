// ReadRoute sends reads to a streaming replica while it keeps up, and to the primary otherwise.
//
// A background thread asks the replica every `checkEvery` how far behind it is (the time since
// the last transaction it replayed, counted as none when it has replayed all it received, so an
// idle primary does not look like lag) and which WAL position it has replayed. A replica that
// cannot be reached, is not in recovery, or lags more than `maxLag` is skipped: reads go to the
// primary, with one WARN line a minute while that lasts and one INFO line when it comes back. A
// read that fails on the replica because its connection broke is run again on the primary.
//
// Read-your-writes is the caller's: after a write of one thing it takes the primary's WAL
// position (PrimaryLsn) and asks ReplayedAtLeast before reading it through the route; after a write
// that may have changed anything (a datasets import) it holds the whole route on the primary with
// HoldUntilReplayed.
//
// Without a replica every read goes to the primary and nothing runs in the background.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/error/error.hpp"
#include "platform/pg/dbtx.hpp"
#include "platform/pg/pool.hpp"

namespace platform::pg {

struct ReplicaSettings {
    std::chrono::milliseconds maxLag{5000};      // REPLICA_MAX_LAG
    std::chrono::milliseconds checkEvery{250};   // how often the replica's state is read
    std::chrono::milliseconds warnEvery{60000};  // at most one "replica skipped" line per this span
};

// ParseLsn reads a WAL position as PostgreSQL writes it ("16/B374D848"); nullopt when it is not one.
std::optional<std::uint64_t> ParseLsn(std::string_view text);

// ReplicaState is what one check of the replica found.
struct ReplicaState {
    bool usable = false;
    std::uint64_t replayed = 0;     // WAL position replayed
    std::string reason;             // why not usable, for the log
};

// CheckReplica asks `replica` once for its recovery state, lag and replayed position.
ReplicaState CheckReplica(DBTX& replica, const Context& ctx, std::chrono::milliseconds maxLag);

struct ReadCounts {
    std::int64_t replica = 0;  // reads sent to the replica
    std::int64_t primary = 0;  // reads sent to the primary (no replica, skipped, or fallen back)
};

class ReadRoute final : public DBTX {
public:
    // `replica` may be null: then every read goes to the primary.
    ReadRoute(std::shared_ptr<Pool> primary, std::shared_ptr<Pool> replica, ReplicaSettings settings);
    ~ReadRoute() override;
    ReadRoute(const ReadRoute&) = delete;
    ReadRoute& operator=(const ReadRoute&) = delete;

    bool HasReplica() const { return replica_ != nullptr; }
    // ReplicaInUse: a replica is configured and its last check found it usable.
    bool ReplicaInUse() const { return usable_.load(std::memory_order_acquire); }
    // ReplayedAtLeast: the replica is in use and has replayed `lsn`, as last checked or, when that
    // check is behind, as it answers now.
    bool ReplayedAtLeast(std::uint64_t lsn);
    // HoldUntilReplayed sends every read to the primary until a check finds the replica has
    // replayed `lsn`, or for `maxLag` at most: by then the replica has it, or lags more than that
    // and is skipped anyway. Holds taken together end with the furthest position and the latest end.
    void HoldUntilReplayed(std::uint64_t lsn);
    // Held: a hold has not ended yet.
    bool Held() const;
    // PrimaryLsn is the primary's current WAL position (at or past every commit made before).
    platform::Result<std::uint64_t> PrimaryLsn(const Context& ctx);
    // Check reads the replica's state now (the background thread calls it; tests may too).
    void Check();

    DBTX& Primary() { return *primary_; }
    ReadCounts Counts() const;

    platform::Result<CommandTag> ExecArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) override;
    platform::Result<Rows> QueryArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) override;
    Row QueryRowArgs(const Context& ctx, std::string_view sql, std::span<const Arg> args) override;
    BatchResults SendBatch(const Context& ctx, const Batch& batch) override;

private:
    // Route runs `read` on the replica when in use and not held (and again on the primary when
    // the replica's connection failed), else on the primary.
    template <class F>
    auto Route(F&& read) -> decltype(read(std::declval<DBTX&>()));
    void Loop();
    void Note(const ReplicaState& state);

    std::shared_ptr<Pool> primary_;
    std::shared_ptr<Pool> replica_;
    ReplicaSettings settings_;
    std::atomic<bool> usable_{false};
    std::atomic<std::uint64_t> replayed_{0};
    std::atomic<std::uint64_t> holdLsn_{0};       // 0: no hold
    std::atomic<std::int64_t> holdUntil_{0};      // steady clock, nanoseconds since its epoch
    std::atomic<std::int64_t> replicaReads_{0};
    std::atomic<std::int64_t> primaryReads_{0};

    std::mutex mu_;  // guards the fields below and the stop wait
    std::condition_variable wake_;
    bool stopping_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastWarn_;
    bool warnedSinceUsable_ = false;
    std::thread checker_;
};

}  // namespace platform::pg
