// The growing handler pool: see worker_pool.hpp.
#include "platform/http/detail/worker_pool.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "platform/log/log.hpp"

namespace platform::http::detail {
WorkerPool::WorkerPool(std::size_t maxThreads, std::size_t baseThreads, std::chrono::nanoseconds idleTimeout)
    : maxThreads_(maxThreads == 0 ? 1 : maxThreads), baseThreads_(baseThreads), idleTimeout_(idleTimeout) {}

WorkerPool::~WorkerPool() {
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::unique_ptr<Worker>> retired;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        workers = std::move(workers_);
        retired = std::move(retired_);
    }
    for (auto& w : workers) {
        {
            const std::lock_guard sleep(w->sleepMutex);
            w->wake.notify_one();
        }
        if (w->thread.joinable()) w->thread.join();
    }
}

void WorkerPool::Post(Job job) {
    // Threads that ended are joined here, after the lock is let go (declared first, destroyed last).
    std::vector<std::unique_ptr<Worker>> ended;
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    if (!retired_.empty()) ended.swap(retired_);
    if (!idle_.empty()) {
        Worker* w = idle_.back();
        idle_.pop_back();
        w->job = std::move(job);
        lock.unlock();
        if (w->state.exchange(kRunning, std::memory_order_acq_rel) == kSleeping) {
            const std::lock_guard sleep(w->sleepMutex);
            w->wake.notify_one();
        }
        return;
    }
    if (workers_.size() < maxThreads_) {
        auto worker = std::make_unique<Worker>();
        Worker& w = *worker;
        w.job = std::move(job);
        workers_.push_back(std::move(worker));
        // Started under the lock, so the destructor never sees a worker without its thread.
        w.thread = std::thread([this, &w] { Run(w); });
        return;
    }
    queue_.push_back(std::move(job));
}

std::size_t WorkerPool::Threads() const {
    const std::lock_guard lock(mutex_);
    return workers_.size();
}

std::size_t WorkerPool::IdleThreads() const {
    const std::lock_guard lock(mutex_);
    return idle_.size();
}

// WaitForJob parks an idle worker until Post hands it a job (true) or the pool stops (false).
bool WorkerPool::WaitForJob(Worker& self) {
    std::unique_lock sleep(self.sleepMutex);
    int idle = kIdle;
    if (self.state.compare_exchange_strong(idle, kSleeping, std::memory_order_acq_rel)) {
        const auto woken = [&] {
            if (self.state.load(std::memory_order_acquire) == kRunning) return true;
            const std::lock_guard lock(mutex_);
            return stopping_;
        };
        while (!self.wake.wait_for(sleep, idleTimeout_, woken)) {
            if (Retire(self)) return false;
        }
    }
    return self.state.load(std::memory_order_acquire) == kRunning;
}

// Retire ends an idle thread above the base count. A thread that Post has already taken from the
// idle list is about to get a job and stays.
bool WorkerPool::Retire(Worker& self) {
    const std::lock_guard lock(mutex_);
    if (stopping_ || workers_.size() <= baseThreads_) return false;
    const auto idle = std::find(idle_.begin(), idle_.end(), &self);
    if (idle == idle_.end()) return false;
    idle_.erase(idle);
    const auto owned = std::find_if(workers_.begin(), workers_.end(), [&](const auto& w) { return w.get() == &self; });
    retired_.push_back(std::move(*owned));
    workers_.erase(owned);
    return true;
}

void WorkerPool::Run(Worker& self) {
    for (;;) {
        Job job = std::move(self.job);
        self.job = nullptr;
        try {
            job();
        } catch (const std::exception& e) {
            // Jobs catch their own errors; one that escapes must not end the thread.
            platform::log::Error("worker job failed", {{"error", e.what()}});
        } catch (...) {
            platform::log::Error("worker job failed", {{"error", "unknown exception"}});
        }
        job = nullptr;  // whatever the job holds is released before the next one

        {
            std::unique_lock lock(mutex_);
            if (stopping_) return;
            if (!queue_.empty()) {
                self.job = std::move(queue_.front());
                queue_.pop_front();
                continue;
            }
            self.state.store(kIdle, std::memory_order_release);
            idle_.push_back(&self);
        }
        if (!WaitForJob(self)) return;
    }
}

}  // namespace platform::http::detail
