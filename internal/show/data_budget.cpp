#include "internal/show/data_budget.hpp"

#include <algorithm>
#include <utility>

namespace showdial::show {

DataBudget::DataBudget(std::size_t bytes, std::size_t cached, std::size_t maxWaiting)
    : state_(std::make_shared<State>()) {
    state_->capacity = bytes;
    state_->cached = cached;
    state_->maxWaiting = maxWaiting;
}

std::size_t DataBudget::State::Reservation() const {
    // Before any data was counted its size is unknown: an eighth of the budget, so a few first
    // reads go at once (a page of several shows, which does not wait, among them) until one has
    // been counted.
    return estimate > 0 ? estimate : std::max<std::size_t>(capacity / 8, 1);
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
    const auto fits = [&] { return s.alive <= s.cached || s.alive + s.Reservation() <= s.capacity; };
    if (!fits()) {
        if (s.waiting >= s.maxWaiting) return std::nullopt;
        ++s.waiting;
        const bool given = s.room.wait_until(lock, deadline, fits);
        --s.waiting;
        if (!given) return std::nullopt;
    }
    const std::size_t reserved = s.Reservation();
    s.alive += reserved;
    return Ticket(state_, reserved);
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
        // The largest of late, slowly forgotten: a small show read after a large one must not let
        // the next few large ones in at its size.
        state_->estimate = std::max(bytes, state_->estimate - state_->estimate / 8);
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
