#include "internal/service/signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/log/log.hpp"

namespace showdial::service {
namespace {

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

std::string SignalName(int signal) {
    if (signal == SIGTERM) return "SIGTERM";
    if (signal == SIGINT) return "SIGINT";
    return std::to_string(signal);
}

void StopSignals::Block() {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(std::function<void(int)> onFirst) {
    thread_ = std::thread([onFirst = std::move(onFirst)] {
        const sigset_t set = StopSet();
        int first = 0;
        if (sigwait(&set, &first) != 0) return;
        // The second signal ends the process whatever the first one's stop is doing.
        std::thread([set] {
            int second = 0;
            if (sigwait(&set, &second) != 0) return;
            platform::log::Warn("second signal, stopping at once", {{"signal", SignalName(second)}});
            std::_Exit(128 + second);
        }).detach();
        onFirst(first);
    });
    // The process ends through main's return or the second signal; the thread is not joined,
    // since a process that is never signalled would wait on it for ever.
    thread_.detach();
}

StopSignals::~StopSignals() = default;

}  // namespace showdial::service
