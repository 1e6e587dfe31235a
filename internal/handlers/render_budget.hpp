// RenderBudget bounds the memory that pages being drawn hold at once. Each render of a stored
// page needs its own copy of the data map and the page's bytes; for a show of 10,000 episodes
// that is tens of megabytes, so 64 readers at once would take gigabytes. A render reserves its
// estimate first and waits while the budget is spent (the wait is as long as renders take, never
// I/O); one render always runs, however large.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace showdial::handlers {

class RenderBudget {
public:
    explicit RenderBudget(std::size_t bytes) : capacity_(bytes) {}

    class Lease {
    public:
        Lease(RenderBudget& budget, std::size_t bytes);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

    private:
        RenderBudget& budget_;
        std::size_t bytes_;
    };

    std::size_t InUse() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

}  // namespace showdial::handlers
