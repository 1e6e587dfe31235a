// Joined popularity increments. Every stored-page request raises its show's counter by exactly
// one and is answered only once that increment is committed. While one UPDATE of a show is in
// flight, the requests that arrive join the next one, which adds their number: at most one
// UPDATE per show is in flight in this process, so a popular show's requests do not queue one by
// one on its row lock and on the commit's flush. A failed UPDATE is ignored (that batch's count
// is lost; its requests are answered all the same).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/show/show_store.hpp"

namespace showdial::show {

class PopularityJoiner {
public:
    // Each UPDATE runs with its own deadline of `timeout`.
    PopularityJoiner(ShowStore& store, std::chrono::milliseconds timeout, std::size_t shards = 16);

    // Add counts one request for the show and returns once the UPDATE that carries it has ended.
    // True when that UPDATE committed.
    bool Add(std::string_view ttImdb);

private:
    struct Batch {
        std::int32_t count = 0;
        bool done = false;
        bool committed = false;
    };
    struct Show {
        bool inFlight = false;
        std::shared_ptr<Batch> next;  // the batch that new requests join
        std::condition_variable cv;
        int users = 0;
    };
    struct Shard {
        std::mutex mu;
        std::unordered_map<std::string, std::shared_ptr<Show>> shows;
    };

    ShowStore& store_;
    std::chrono::milliseconds timeout_;
    std::vector<Shard> shards_;
};

}  // namespace showdial::show
