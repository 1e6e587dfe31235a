// The cores this process may run on. The thread counts follow them, so an instance pinned to two
// cores (taskset, a container's cpuset) starts as few I/O threads as two cores can keep busy,
// instead of sizing itself to the whole machine and taking turns on its two.
#pragma once

namespace platform::http::detail {

// The CPUs in the calling thread's affinity mask (threads started later inherit it); the
// machine's count when the mask cannot be read; never 0.
unsigned UsableCores();

}  // namespace platform::http::detail
