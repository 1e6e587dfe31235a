// Fakes of the show page's collaborators for its tests: a store held in memory whose steps can
// be made to fail or to stall, and a finder that answers what the test says (and can stall).
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/show/show_store.hpp"
#include "internal/sources/source.hpp"

namespace showdial::show::testing {

// A gate that threads wait at until the test opens it.
class Gate {
public:
    // The gate stays open for good: there is no way to close it, and a later Wait passes straight
    // through. The flag is set under the lock so that a thread between its check and its sleep
    // cannot miss the wake-up.
    void Open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    // The thread counts itself and notifies before it sleeps, since WaitForWaiters sleeps on the
    // same condition variable. Both sides use notify_all because the two kinds of waiter are mixed
    // there.
    void Wait() {
        std::unique_lock lock(mu_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
        // The count falls again once threads pass, so a test should call WaitForWaiters before
        // Open, not after.
        --waiting_;
    }
    // WaitForWaiters returns once n threads wait at the gate.
    void WaitForWaiters(int n) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return waiting_ >= n; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
    int waiting_ = 0;
};

class FakeStore final : public ShowStore {
public:
    struct Stored {
        sqlc::TvShow show;
        std::vector<sqlc::Episode> episodes;
    };

    // What the test sets before calling.
    std::optional<platform::Error> lookupError;
    // When set, Create reports this step as the one that failed and stores nothing.
    std::optional<CreateStep> createFails;
    std::optional<platform::Error> readError;
    bool createFindsExisting = false;  // another process stored the show inside the create
    Gate* popularityGate = nullptr;    // when set, every AddPopularity waits at it
    // A batch write that fails: before anything is applied, or after (its answer lost).
    std::optional<platform::Error> flushError;
    // Has an effect only together with flushError: the batch is applied first and the error
    // returned afterwards.
    bool flushAppliesThenFails = false;
    std::atomic<int> flushes{0};
    std::atomic<int> prunes{0};
    std::chrono::seconds prunedAge{0};

    // What the test reads after.
    std::atomic<int> lookups{0}, creates{0}, reads{0}, figureReads{0}, updates{0};
    // The highest number of AddPopularity calls that were running at once, with those held at the
    // gate included.
    std::atomic<int> updatesInFlight{0}, maxUpdatesInFlight{0};
    // One entry per AddPopularity call, in the order they were applied. Three joined requests show
    // up as a single 3, not as three entries of 1.
    std::vector<std::int32_t> updateCounts;

    // Shows and episodes draw their ids from one counter: on a fresh store, ratings {8, 9} give
    // show 1 and episodes 2 and 3, numbered E1 and E2 in season 1. Putting a ttid again replaces
    // the show under a new id. A rating of 0 makes an episode that the figures leave out.
    sqlc::TvShow Put(const std::string& ttid, const std::string& name, std::vector<float> ratings) {
        std::lock_guard lock(mu_);
        Stored s;
        s.show.ID = nextId_++;
        s.show.Name = name;
        s.show.TtImdb = ttid;
        s.show.UpdatedAt.Valid = true;
        for (std::size_t i = 0; i < ratings.size(); ++i) {
            sqlc::Episode e;
            e.ID = nextId_++;
            e.TvShowID = s.show.ID;
            e.Season = 1;
            e.Episode = static_cast<std::int32_t>(i + 1);
            e.Name = "E" + std::to_string(i + 1);
            e.AvgRating = ratings[i];
            e.VoteCount = 10;
            s.episodes.push_back(e);
        }
        shows_[ttid] = s;
        return s.show;
    }
    // Hands back a copy, so the test can look at it without the lock while other threads go on
    // writing.
    std::optional<Stored> Find(const std::string& ttid) {
        std::lock_guard lock(mu_);
        auto it = shows_.find(ttid);
        if (it == shows_.end()) return std::nullopt;
        return it->second;
    }
    // The show must have been Put before: indexing the map with an unknown ttid would add an empty
    // show.
    void Rename(const std::string& ttid, const std::string& name) {  // a write that keeps updated_at
        std::lock_guard lock(mu_);
        shows_[ttid].show.Name = name;
    }
    void Touch(const std::string& ttid) {  // a refresh: a new updated_at
        std::lock_guard lock(mu_);
        shows_[ttid].show.UpdatedAt.Time += std::chrono::seconds(1);
    }

    platform::Result<std::optional<sqlc::TvShow>> Lookup(const Context&, std::string_view ttid) override {
        ++lookups;
        if (lookupError) return std::unexpected(*lookupError);
        std::lock_guard lock(mu_);
        auto it = shows_.find(std::string(ttid));
        // An unknown ttid is a success with an empty optional; only lookupError makes this call
        // fail.
        if (it == shows_.end()) return std::optional<sqlc::TvShow>();
        return std::optional<sqlc::TvShow>(it->second.show);
    }

    std::expected<CreatedShow, CreateError> Create(
        const Context&, const sqlc::CreateTVShowParams& arg,
        std::span<const sqlc::CreateEpisodesParams> episodes) override {
        ++creates;
        if (createFails) return std::unexpected(CreateError{*createFails, platform::Error("refused")});
        // This branch has to come before the lock below, because Put and Find each take mu_
        // themselves and the mutex is not recursive. The caller's episodes are dropped for one
        // rated 7.0, and the final true marks the show as already existing.
        if (createFindsExisting) {
            const sqlc::TvShow show = Put(arg.TtImdb, arg.Name, {7.0f});
            return CreatedShow{show, Find(arg.TtImdb)->episodes, true};
        }
        std::lock_guard lock(mu_);
        Stored s;
        s.show.ID = nextId_++;
        s.show.Name = arg.Name;
        s.show.TtImdb = arg.TtImdb;
        s.show.Source = arg.Source;
        s.show.UpdatedAt.Valid = true;
        for (const auto& p : episodes) {
            // The values are matched by position, so they must follow the field order of
            // sqlc::Episode.
            sqlc::Episode e{nextId_++, s.show.ID,   p.Season,    p.Episode, p.Released, p.Name,
                            p.Plot,    p.AvgRating, p.VoteCount, p.AirYear, p.TtImdb};
            s.episodes.push_back(e);
        }
        shows_[arg.TtImdb] = s;
        return CreatedShow{s.show, s.episodes, false};
    }

    platform::Result<StoredPage> ReadPage(const Context&, std::int32_t id) override {
        ++reads;
        if (readError) return std::unexpected(*readError);
        std::lock_guard lock(mu_);
        // The map is keyed by ttid, so a read by row id has to walk it. An id that is not found
        // gives an empty page, not an error.
        for (auto& [tt, s] : shows_) {
            if (s.show.ID == id) return StoredPage{s.episodes, FiguresOf(s.episodes)};
        }
        return StoredPage{};
    }

    platform::Result<Figures> ReadFigures(const Context&, std::int32_t id) override {
        ++figureReads;
        std::lock_guard lock(mu_);
        for (auto& [tt, s] : shows_) {
            if (s.show.ID == id) return FiguresOf(s.episodes);
        }
        return Figures{};
    }

    platform::Status AddPopularity(const Context&, std::string_view ttid, std::int32_t by) override {
        const int now = ++updatesInFlight;
        // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends
        // either when now is stored or when another thread has recorded a value at least as high:
        // with now 3 and seen 2 it stores 3, and with seen already 4 it stops.
        for (int seen = maxUpdatesInFlight; now > seen && !maxUpdatesInFlight.compare_exchange_weak(seen, now);) {
        }
        // The wait happens before mu_ is taken, so a stalled update still counts as in flight
        // while other calls on the store go through.
        if (popularityGate) popularityGate->Wait();
        {
            std::lock_guard lock(mu_);
            ++updates;
            updateCounts.push_back(by);
            // An unknown ttid changes nothing and still succeeds, as an UPDATE that matches no row
            // would.
            if (auto it = shows_.find(std::string(ttid)); it != shows_.end()) it->second.show.Popularity += by;
        }
        --updatesInFlight;
        return {};
    }

    // Like the database's statement: the batch's number is claimed once per instance.
    platform::Status FlushPopularity(const Context&, const PopularityBatch& batch) override {
        ++flushes;
        if (flushError && !flushAppliesThenFails) return std::unexpected(*flushError);
        {
            std::lock_guard lock(mu_);
            // A new instance starts at 0, so its first batch must be numbered 1 or higher to be
            // applied. With 3 claimed, a second sending of batch 3 is skipped and batch 4 is
            // applied.
            std::uint64_t& claimed = claims_[batch.instance];
            if (claimed < batch.seq) {
                claimed = batch.seq;
                for (std::size_t i = 0; i < batch.ttids.size(); ++i) {
                    if (auto it = shows_.find(batch.ttids[i]); it != shows_.end())
                        it->second.show.Popularity += batch.counts[i];
                }
            }
        }
        // Reached with an error only when flushAppliesThenFails is set: the counts are in by now,
        // and the caller is told otherwise.
        if (flushError) return std::unexpected(*flushError);
        return {};
    }

    // Only records the call; claims_ stays as it is, so the once-only rule holds in a test even
    // after a prune.
    platform::Status ForgetOldFlushes(const Context&, std::chrono::seconds age) override {
        ++prunes;
        prunedAge = age;
        return {};
    }

private:
    std::map<std::string, std::uint64_t> claims_;
    // Unrated episodes are left out of both the sum and the divisor: ratings {8, 0, 6} give 14 / 2
    // = 7. The mean also fills the median and the single entry for season 1. With no rated episode
    // the figures stay at their defaults.
    static Figures FiguresOf(const std::vector<sqlc::Episode>& eps) {
        Figures f;
        double sum = 0;
        int n = 0;
        for (const auto& e : eps) {
            if (e.AvgRating > 0) {
                sum += e.AvgRating;
                ++n;
            }
        }
        if (n > 0) {
            f.avg = sum / n;
            f.median = sum / n;
            f.seasons.push_back({1, sum / n, sum / n});
        }
        return f;
    }

    std::mutex mu_;
    std::map<std::string, Stored> shows_;
    std::int32_t nextId_ = 1;
};

class FakeFinder final : public sources::EpisodeFinder {
public:
    // Until the test sets an answer, Find fails with no attempts listed. The same answer is
    // returned for every call.
    std::expected<sources::Show, sources::ChainFailure> answer = std::unexpected(sources::ChainFailure{});
    Gate* gate = nullptr;  // when set, every Find waits at it
    std::atomic<int> calls{0};

    std::expected<sources::Show, sources::ChainFailure> Find(std::string_view) override {
        ++calls;
        // The call is counted before the wait, so calls already includes a Find that is held at
        // the gate.
        if (gate) gate->Wait();
        return answer;
    }
};

// Builds a failure with a single attempt, so the given kind is the only one the caller has to
// judge by.
inline sources::ChainFailure Failed(sources::FailureKind kind) {
    sources::ChainFailure f;
    f.attempts.push_back({"pages", {kind, "test"}});
    return f;
}

}  // namespace showdial::show::testing
