#include "internal/service/gate.hpp"

#include <memory>

namespace showdial::service {

platform::http::Handler RequestGate::Wrap(std::string route, platform::http::Handler handler) {
    Metrics::Route* observed = metrics_ ? &metrics_->RouteFor(route) : nullptr;
    prometheus::Gauge* inFlight = metrics_ ? &metrics_->InFlight() : nullptr;
    return [this, observed, inFlight, handler = std::move(handler)](platform::http::Context& c) -> platform::Status {
        inFlight_.fetch_add(1, std::memory_order_acq_rel);
        // Checked after entering, so a stop that waits for idle either sees this request or is
        // seen by it.
        if (stopping_.load(std::memory_order_acquire)) {
            Leave();
            c.Set("Connection", "close");
            c.Set("Retry-After", "1");
            return c.SendStatus(503);
        }
        if (inFlight) inFlight->Increment();
        const auto start = std::chrono::steady_clock::now();
        platform::Status st = handler(c);
        // A handler run first on an I/O thread that handed itself to a worker is observed there,
        // once (the hand-off is read and set again for the server).
        const bool handedOff = platform::http::ContextAccess::TakeHandOff(c);
        if (handedOff) {
            (void)c.HandOff();
        } else if (observed) {
            observed->Observe(st ? c.response().status : 500, std::chrono::steady_clock::now() - start);
        }
        if (inFlight) inFlight->Decrement();
        Leave();
        return st;
    };
}

void RequestGate::Leave() {
    if (inFlight_.fetch_sub(1, std::memory_order_acq_rel) == 1 && stopping_.load(std::memory_order_acquire)) {
        const std::lock_guard lock(mu_);
        idle_.notify_all();
    }
}

void RequestGate::BeginStop() { stopping_.store(true, std::memory_order_release); }

bool RequestGate::WaitIdle(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mu_);
    // Woken by the last request to leave; a short slice as well, since a request may leave
    // between the load and the wait.
    while (inFlight_.load(std::memory_order_acquire) > 0) {
        if (std::chrono::steady_clock::now() >= until) return false;
        idle_.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace showdial::service
