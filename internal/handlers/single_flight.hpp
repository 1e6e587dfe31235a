// SingleFlight lets one caller at a time do the work for a key (crawl and store one show) while
// others asking for the same key wait for it to finish and then go their own way (read what it
// stored). Work for different keys runs in parallel. No lock is held while the work runs: the
// table lock guards only the map of keys in flight.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace showdial::handlers {

class SingleFlight {
public:
    // Run calls fn() and returns true when no other caller is running work for `key`; otherwise it
    // waits until that work has finished, does not call fn, and returns false.
    template <class F>
    bool Run(std::string_view key, F&& fn) {
        auto flight = Enter(key);
        if (!flight.leader) {
            Wait(*flight.state);
            return false;
        }
        Leave guard{this, key, flight.state};
        fn();
        return true;
    }

    // InFlight reports how many keys have work running; for tests and diagnostics.
    std::size_t InFlight() const;

private:
    struct State {
        bool done = false;
        std::condition_variable cv;
    };
    struct Entry {
        bool leader;
        std::shared_ptr<State> state;
    };
    struct Leave {
        SingleFlight* owner;
        std::string_view key;
        std::shared_ptr<State> state;
        ~Leave() { owner->Finish(key, *state); }
    };

    Entry Enter(std::string_view key);
    void Wait(State& state);
    void Finish(std::string_view key, State& state);

    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<State>, std::less<>> flights_;
};

}  // namespace showdial::handlers
