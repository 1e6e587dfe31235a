// RequestGate: every route's handler runs through it. It counts the requests in their handlers
// (so a stop can wait for them), observes each answer's status and time in the metrics, and once
// a stop has begun answers new requests 503 at once, counting nothing: a request either ran whole
// before the stop or was refused.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "internal/service/metrics.hpp"
#include "platform/http/context.hpp"

namespace showdial::service {

class RequestGate {
public:
    // `metrics` may be null (METRICS=false); it outlives the gate.
    explicit RequestGate(Metrics* metrics) : metrics_(metrics) {}

    // Wrap gives the handler gated and observed under the route's name.
    platform::http::Handler Wrap(std::string route, platform::http::Handler handler);

    // BeginStop: from now on new requests are refused.
    void BeginStop();
    bool Stopping() const { return stopping_.load(std::memory_order_acquire); }
    // WaitIdle waits until no request is in its handler, or `until`; true when none is.
    bool WaitIdle(std::chrono::steady_clock::time_point until);
    std::int64_t InFlight() const { return inFlight_.load(std::memory_order_acquire); }

private:
    void Leave();

    Metrics* metrics_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> inFlight_{0};
    std::mutex mu_;
    std::condition_variable idle_;
};

}  // namespace showdial::service
