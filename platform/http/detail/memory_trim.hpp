// Gives the allocator's free memory back to the system when a load has ended. glibc keeps what a
// burst freed (answers, parses, renders on many threads) in its arenas, so the process stays at its
// peak size long after: 250 slow readers left it at 3 GB. The sweep reports the open connections
// and the bytes held for slow readers every tick; when either has fallen to a quarter of its peak
// since the last trim (and that peak was a load, not a few requests), malloc_trim returns the free
// pages, at most once per `every`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform::http::detail {

class MemoryTrim {
public:
    using Trim = std::function<void()>;
    // `trim` defaults to malloc_trim(0).
    explicit MemoryTrim(std::chrono::nanoseconds every = std::chrono::seconds(2), Trim trim = {});

    // Tick is called by the sweep with the time (steady nanoseconds) and the present load; it
    // returns true when it trimmed.
    bool Tick(std::int64_t now, std::size_t openConnections, std::size_t heldBytes);

    static constexpr std::size_t kLoadConnections = 32;
    static constexpr std::size_t kLoadBytes = 32u << 20;

private:
    const std::int64_t every_;
    Trim trim_;
    std::int64_t last_ = 0;
    std::size_t peakOpen_ = 0;
    std::size_t peakHeld_ = 0;
};

}  // namespace platform::http::detail
