// The pool of threads that run handlers. Handlers block (database calls, a crawl of many seconds),
// so the pool grows: a job that finds no idle thread gets a new one, up to a ceiling, and a crawl
// that holds a thread never holds up the next request. Idle threads are handed jobs
// last-idle-first (its cache is the warmest) and sleep on a condition variable at once: a spin
// before sleeping saved a wake-up now and then but cost a sixth of the CPU under load, every idle
// thread reading the clock in a loop.
// A burst of blocked jobs may start many threads; those above the base count end after sitting
// idle for `idleTimeout`, so the threads (and their stacks) of a burst are given back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::http::detail {

class WorkerPool {
public:
    using Job = std::move_only_function<void()>;

    // Threads beyond `baseThreads` end after `idleTimeout` without a job.
    explicit WorkerPool(std::size_t maxThreads, std::size_t baseThreads = 0,
                        std::chrono::nanoseconds idleTimeout = std::chrono::minutes(1));
    // The destructor lets running jobs finish, drops queued ones and joins every thread.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Post runs the job on an idle thread, else on a new one, else (at the ceiling) queues it.
    void Post(Job job);

    std::size_t Threads() const;
    std::size_t IdleThreads() const;

private:
    enum State : int { kRunning, kIdle, kSleeping };
    struct Worker {
        std::atomic<int> state{kRunning};
        std::mutex sleepMutex;
        std::condition_variable wake;
        Job job;  // handed over by Post before state becomes kRunning
        std::thread thread;
        ~Worker() {
            if (thread.joinable()) thread.join();
        }
    };
    void Run(Worker& self);
    bool WaitForJob(Worker& self);
    bool Retire(Worker& self);

    const std::size_t maxThreads_;
    const std::size_t baseThreads_;
    const std::chrono::nanoseconds idleTimeout_;
    mutable std::mutex mutex_;
    std::vector<Worker*> idle_;  // the back is the one that went idle last
    std::deque<Job> queue_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::unique_ptr<Worker>> retired_;  // ended threads, joined by the next Post
    bool stopping_ = false;
};

}  // namespace platform::http::detail
