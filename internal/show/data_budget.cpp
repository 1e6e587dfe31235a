#include "internal/show/data_budget.hpp"

#include <utility>

namespace showdial::show {

DataBudget::DataBudget(std::size_t bytes, std::size_t cached) : state_(std::make_shared<State>()) {
    state_->capacity = bytes;
    state_->cached = cached;
}

void DataBudget::State::Free(std::size_t bytes) {
    {
        const std::lock_guard lock(mu);
        alive -= bytes;
    }
    room.notify_all();
}

std::optional<DataBudget::Ticket> DataBudget::Admit(std::chrono::steady_clock::time_point deadline) {
    State& s = *state_;
    std::unique_lock lock(s.mu);
    const auto fits = [&] { return s.alive <= s.cached || s.alive + s.estimate <= s.capacity; };
    if (!fits()) {
        ++s.waiting;
        const bool given = s.room.wait_until(lock, deadline, fits);
        --s.waiting;
        if (!given) return std::nullopt;
    }
    s.alive += s.estimate;
    return Ticket(state_, s.estimate);
}

std::size_t DataBudget::Alive() const {
    const std::lock_guard lock(state_->mu);
    return state_->alive;
}

std::size_t DataBudget::Waiting() const {
    const std::lock_guard lock(state_->mu);
    return state_->waiting;
}

DataBudget::Ticket::Ticket(Ticket&& other) noexcept
    : state_(std::move(other.state_)), reserved_(std::exchange(other.reserved_, 0)) {}

DataBudget::Ticket::~Ticket() { Release(); }

void DataBudget::Ticket::Release() {
    if (state_ && reserved_ > 0) state_->Free(reserved_);
    reserved_ = 0;
}

std::shared_ptr<const PageData> DataBudget::Ticket::Count(std::shared_ptr<PageData> data) {
    if (!data || !state_) {
        Release();
        return data;
    }
    const std::size_t bytes = data->bytes;
    {
        const std::lock_guard lock(state_->mu);
        state_->alive = state_->alive - reserved_ + bytes;
        state_->estimate = bytes;
    }
    const bool shrank = bytes < reserved_;
    reserved_ = 0;
    if (shrank) state_->room.notify_all();
    // The deleter keeps the budget's state: the data may outlive the budget's owner.
    PageData* raw = data.get();
    return std::shared_ptr<const PageData>(raw, [state = state_, data = std::move(data), bytes](const PageData*) mutable {
        data.reset();
        state->Free(bytes);
    });
}

}  // namespace showdial::show
