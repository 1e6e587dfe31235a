/*
 * Each key has one shared State while its work runs: Enter makes the first caller leader and hands
 * later ones the same State, Wait blocks them until done, and Finish wakes them, with mu_ guarding
 * the map and each done flag.
 */
#include "internal/show/single_flight.hpp"

namespace showdial::show {

SingleFlight::Entry SingleFlight::Enter(std::string_view key) {
    std::lock_guard lock(mu_);
    if (auto it = flights_.find(key); it != flights_.end()) return {false, it->second};
    auto state = std::make_shared<State>();
    flights_.emplace(std::string(key), state);
    return {true, state};
}

int SingleFlight::Wait(State& state) {
    std::unique_lock lock(mu_);
    state.cv.wait(lock, [&] { return state.done; });
    return state.value;
}

void SingleFlight::Finish(std::string_view key, State& state) {
    {
        std::lock_guard lock(mu_);
        state.done = true;
        // The pointer comparison keeps Finish from erasing a newer flight under the same key.
        if (auto it = flights_.find(key); it != flights_.end() && it->second.get() == &state) flights_.erase(it);
    }
    state.cv.notify_all();
}

std::size_t SingleFlight::InFlight() const {
    std::lock_guard lock(mu_);
    return flights_.size();
}

}  // namespace showdial::show
