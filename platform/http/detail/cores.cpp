#include "platform/http/detail/cores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace platform::http::detail {

unsigned UsableCores() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int n = CPU_COUNT(&mask);
        if (n > 0) return static_cast<unsigned>(n);
    }
    // hardware_concurrency counts the online CPUs, not the ones this process is allowed.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace platform::http::detail
