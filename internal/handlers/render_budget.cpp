/*
 * A Lease adds its bytes to a shared counter when built, blocking until they fit, and its
 * destructor gives them back and wakes the waiters.
 */
#include "internal/handlers/render_budget.hpp"

#include <algorithm>

namespace showdial::handlers {

RenderBudget::Lease::Lease(RenderBudget& budget, std::size_t bytes)
    : budget_(budget), bytes_(std::min(bytes, budget.capacity_)) {
    std::unique_lock lock(budget_.mu_);
    budget_.cv_.wait(lock, [&] { return budget_.used_ == 0 || budget_.used_ + bytes_ <= budget_.capacity_; });
    budget_.used_ += bytes_;
}

RenderBudget::Lease::~Lease() {
    {
        std::lock_guard lock(budget_.mu_);
        budget_.used_ -= bytes_;
    }
    // Waiters ask for different sizes, so each must test its own fit again.
    budget_.cv_.notify_all();
}

std::size_t RenderBudget::InUse() const {
    std::lock_guard lock(mu_);
    return used_;
}

}  // namespace showdial::handlers
