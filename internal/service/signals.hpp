// The stop signals. Block must run first in main, before any thread starts, so that every thread
// inherits the mask and SIGTERM/SIGINT reach only the waiter. The waiter's thread calls onFirst
// for the first signal (the clean stop) and ends the process at once on a second one.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace showdial::service {

// SignalName is "SIGTERM" or "SIGINT" (else the number).
std::string SignalName(int signal);

class StopSignals {
public:
    static void Block();

    // Starts waiting on a thread of its own; onFirst runs on it.
    explicit StopSignals(std::function<void(int signal)> onFirst);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::thread thread_;
};

}  // namespace showdial::service
