// Trimming after a load: see memory_trim.hpp.
#include "platform/http/detail/memory_trim.hpp"

#include <malloc.h>

#include <algorithm>
#include <utility>

namespace platform::http::detail {

MemoryTrim::MemoryTrim(std::chrono::nanoseconds every, Trim trim)
    : every_(every.count()), trim_(trim ? std::move(trim) : Trim([] { malloc_trim(0); })) {}

bool MemoryTrim::Tick(std::int64_t now, std::size_t openConnections, std::size_t heldBytes) {
    peakOpen_ = std::max(peakOpen_, openConnections);
    peakHeld_ = std::max(peakHeld_, heldBytes);
    // The division is integral: after a peak of 500 connections a trim is due at 125 or fewer,
    // while a peak of 31 never counts as a load.
    const bool connectionsEnded = peakOpen_ >= kLoadConnections && openConnections <= peakOpen_ / 4;
    const bool bytesGiven = peakHeld_ >= kLoadBytes && heldBytes <= peakHeld_ / 4;
    if (!connectionsEnded && !bytesGiven) return false;
    // Returning here leaves both peaks as they are, so a load that ended too soon after the last
    // trim can still be trimmed by a later tick. A last_ of 0 means no trim has run yet.
    if (last_ != 0 && now - last_ < every_) return false;
    trim_();
    last_ = now;
    // The next trim waits for a new load.
    peakOpen_ = openConnections;
    peakHeld_ = heldBytes;
    return true;
}

}  // namespace platform::http::detail
