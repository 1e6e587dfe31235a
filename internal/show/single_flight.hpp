// SingleFlight lets one caller at a time do the work for a key (crawl and store one show) while
// others asking for the same key wait for it to finish and then go their own way (read what it
// stored), knowing the outcome the worker reported: a value of type T (the page logic's is
// "stored, or why not"). Work for different keys runs in parallel. No lock is held while the
// work runs: the table lock guards only the map of keys in flight.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace showdial::show {

template <class T>
class SingleFlight {
public:
    struct Outcome {
        bool led = false;  // this caller ran the work
        T value{};         // what the work returned (to the worker and to every waiter)
    };

    // Run calls fn() (which returns a T) when no other caller is running work for `key`;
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
    std::size_t InFlight() const {
        std::lock_guard lock(mu_);
        return flights_.size();
    }

private:
    struct State {
        bool done = false;
        T value{};  // written by the worker before done, read by waiters after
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

    Entry Enter(std::string_view key) {
        std::lock_guard lock(mu_);
        if (auto it = flights_.find(key); it != flights_.end()) return {false, it->second};
        auto state = std::make_shared<State>();
        flights_.emplace(std::string(key), state);
        return {true, state};
    }

    T Wait(State& state) {
        std::unique_lock lock(mu_);
        state.cv.wait(lock, [&] { return state.done; });
        return state.value;
    }

    void Finish(std::string_view key, State& state) {
        {
            std::lock_guard lock(mu_);
            state.done = true;
            if (auto it = flights_.find(key); it != flights_.end() && it->second.get() == &state) flights_.erase(it);
        }
        state.cv.notify_all();
    }

    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<State>, std::less<>> flights_;
};

}  // namespace showdial::show
