// Refresher keeps stored shows fresh. The show page hands it every stored show it served
// (OnStoredShow, which only looks at the record and a few in-memory sets, so the page never waits
// for it); a show stored longer ago than Config::after is queued once and refreshed by a worker
// thread through the episode finder. At most one refresh of a show runs at a time: in this
// process a show that is queued or running is not queued again, and across processes the
// database's advisory lock lets one of them refresh while the others leave the show alone.
//
// A refresh that yields episodes replaces the stored ones and raises updated_at in one
// transaction. One that yields nothing, fails or is blocked changes nothing, is logged at WARN
// "refresh failed" with the ttid and every source's reason, and the show is not tried again in
// this process before Config::RetryAfter(failures) has passed: at least a minute, doubling with
// each failure in a row up to Config::after, so a failing remote is not hammered.
//
// Each worker keeps a database connection of its own (made from the pool's settings), so a
// refresh that waits on a slow remote never holds a connection the pages need.
#pragma once

#include <array>
#include <atomic>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/refresh/config.hpp"
#include "internal/sources/source.hpp"
#include "internal/sqlc/models.hpp"
#include "platform/pg/conn.hpp"
#include "platform/pg/pool.hpp"

namespace showdial::refresh {

// What one refresh came to.
enum class Outcome {
    Refreshed,  // the episodes were replaced
    Fresh,      // the stored show was no longer stale (another process refreshed it)
    Busy,       // another process holds the show's refresh lock
    Failed,     // the finder found nothing, or the database failed
};

class Refresher : public std::enable_shared_from_this<Refresher> {
public:
    // New starts the workers (none when refreshing is off). The pool gives the connection
    // settings and, once, the database clock's offset from this machine's.
    static std::shared_ptr<Refresher> New(std::shared_ptr<platform::pg::Pool> pool,
                                          std::shared_ptr<sources::EpisodeFinder> finder, Config config);
    ~Refresher();
    Refresher(const Refresher&) = delete;
    Refresher& operator=(const Refresher&) = delete;

    // OnStoredShow queues the show for a refresh when it is stale; it never blocks on I/O.
    void OnStoredShow(const sqlc::TvShow& show);

    // Hook is OnStoredShow as the show page's callback; it keeps the refresher alive.
    std::function<void(const sqlc::TvShow&)> Hook();

    // RefreshNow runs one refresh of the show on the calling thread, as a worker does, with the
    // given connection (made when empty or broken). For the workers and for tests.
    Outcome RefreshNow(const sqlc::TvShow& show, std::unique_ptr<platform::pg::Conn>& conn);

    // WaitIdle waits until no show is queued or being refreshed (tests).
    void WaitIdle();

    const Config& config() const { return config_; }

    // Refreshes ended so far, by outcome (indexed by Outcome), for the metrics.
    std::array<std::int64_t, 4> Counts() const;

    struct Key {
    private:
        friend class Refresher;
        Key() = default;
    };
    Refresher(Key, std::shared_ptr<platform::pg::Pool> pool, std::shared_ptr<sources::EpisodeFinder> finder,
              Config config, std::chrono::microseconds clockOffset);

private:
    using Clock = std::chrono::steady_clock;

    bool Stale(const sqlc::TvShow& show) const;
    Clock::time_point Now() const;
    void Work(std::stop_token stop);
    void Finish(const std::string& ttid, Outcome outcome);

    std::shared_ptr<platform::pg::Pool> pool_;
    std::shared_ptr<sources::EpisodeFinder> finder_;
    const Config config_;
    // The database clock minus this machine's: updated_at is the database's local time.
    const std::chrono::microseconds clockOffset_;

    std::mutex mu_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<sqlc::TvShow> queue_;
    std::set<std::string, std::less<>> pending_;  // queued or running, by ttid
    // Shows not to be tried again before the time given (after a failed or busy refresh), with
    // the count of failures in a row that set the wait.
    struct Wait {
        Clock::time_point until;
        int failures = 0;
    };
    std::unordered_map<std::string, Wait> notBefore_;
    std::size_t running_ = 0;
    std::array<std::atomic<std::int64_t>, 4> outcomes_{};
    std::vector<std::jthread> workers_;  // last: stopped and joined before the rest goes
};

}  // namespace showdial::refresh
