// The service's own settings (cmd/settings reads them).
#pragma once

#include <chrono>

namespace showdial::service {

struct Settings {
    std::chrono::milliseconds shutdownGrace{10000};  // SHUTDOWN_GRACE: how long a stop waits for requests
    bool metrics = true;                             // METRICS: false turns /metrics off
};

}  // namespace showdial::service
