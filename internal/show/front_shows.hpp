// The front page's lists of stored shows: the most popular (by the popularity counter) and the
// ones added or refreshed most recently, each with its years, average and number of episodes.
// FrontShows reads them in the background, once at start and then at a fixed interval (a minute
// in the server), so a front page never waits for the database and its cost does not grow with
// its visitors: requests only take the last lists read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/sqlc/models.hpp"
#include "platform/error/error.hpp"

namespace showdial::show {

struct ListedShow {
    std::string ttid;
    std::string name;
    // The show's own years when its source gave them, else its episodes' air dates' (or years').
    std::optional<std::int32_t> firstYear;
    std::optional<std::int32_t> lastYear;
    bool running = false;  // the show's own start year without an end year
    std::optional<double> avgRating;  // over rated episodes
    std::int32_t episodes = 0;
    std::int32_t popularity = 0;
    sqlc::DbTimestamp updatedAt;

    bool operator==(const ListedShow&) const = default;
};

struct FrontLists {
    std::vector<ListedShow> popular;  // popularity above zero, highest first
    std::vector<ListedShow> recent;   // latest updated_at first
    std::int64_t stored = 0;          // shows stored in all
};

class FrontShows {
public:
    using Reader = std::function<platform::Result<FrontLists>()>;

    FrontShows(Reader read, std::chrono::milliseconds every);
    // Stops the reader thread (waiting for a read under way).
    ~FrontShows();
    FrontShows(const FrontShows&) = delete;
    FrontShows& operator=(const FrontShows&) = delete;

    // Start reads now, on the caller's thread, and then every interval on a thread of its own. A
    // failed read keeps the lists of the last good one (none before the first).
    void Start();
    // ReadNow reads once on the caller's thread (Start's loop calls it).
    void ReadNow();

    // Current is the last lists read, or null before the first good read.
    std::shared_ptr<const FrontLists> Current() const;
    std::uint64_t Reads() const;

private:
    Reader read_;
    std::chrono::milliseconds every_;
    mutable std::mutex mu_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    std::shared_ptr<const FrontLists> lists_;
    std::uint64_t reads_ = 0;
    std::thread thread_;
};

}  // namespace showdial::show
