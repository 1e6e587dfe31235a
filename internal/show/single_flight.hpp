// SingleFlight lets one caller at a time do the work for a key (crawl and store one show) while
// others asking for the same key wait for it to finish and then go their own way (read what it
// stored), knowing the outcome the worker reported (e.g. the status it answered). Work for different keys runs in
// parallel. No lock is held while the work runs: the table lock guards only the map of keys in flight.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace showdial::show {

class SingleFlight {
public:
    struct Outcome {
        bool led = false;  // this caller ran the work
        int value = 0;     // what the work returned (to the worker and to every waiter)
    };

    // Run calls fn() (which returns an int) when no other caller is running work for `key`;
    // otherwise it waits until that work has finished and does not call fn.
    template <class F>
    Outcome Run(std::string_view key, F&& fn) {
        auto flight = Enter(key);
        if (!flight.leader) return {false, Wait(*flight.state)};
        Leave guard{this, key, flight.state};
        guard.state->value = fn();
        return {true, guard.state->value};
    }

    // InFlight reports how many keys have work running; for tests and diagnostics.
    std::size_t InFlight() const;

private:
    struct State {
        bool done = false;
        int value = 0;  // written by the worker before done, read by waiters after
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
    int Wait(State& state);
    void Finish(std::string_view key, State& state);

    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<State>, std::less<>> flights_;
};

}  // namespace showdial::show
