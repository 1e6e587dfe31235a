/*
 * Runs callers' functions on a fixed set of threads: a caller queues a pointer to a task on its
 * own stack and sleeps until a thread marks it done, all under one mutex.
 */
#include "internal/show/large_threads.hpp"

namespace showdial::show {

LargeThreads::LargeThreads(unsigned threads) {
    for (unsigned i = 0; i < (threads == 0 ? 1 : threads); ++i) threads_.emplace_back([this] { Loop(); });
}

LargeThreads::~LargeThreads() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
}

void LargeThreads::Run(const std::function<void()>& fn) {
    Task task{&fn};
    std::unique_lock lock(mu_);
    queue_.push_back(&task);
    work_.notify_one();
    finished_.wait(lock, [&] { return task.done; });
}

void LargeThreads::Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Stopping alone does not end a thread; tasks already queued are run first.
        if (queue_.empty()) return;
        Task* task = queue_.front();
        queue_.pop_front();
        lock.unlock();
        (*task->fn)();
        lock.lock();
        task->done = true;
        // Callers share this condition, so all wake and each checks its own task.
        finished_.notify_all();
    }
}

}  // namespace showdial::show
