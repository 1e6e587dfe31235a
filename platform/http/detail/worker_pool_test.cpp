/*
 * Runs WorkerPool on real threads and checks its thread counts while it grows, queues, reuses,
 * retires and shuts down. Latches and promises hold jobs at known points, so a count is read when
 * it is settled rather than after a guessed delay. Jobs capture test locals by reference, which
 * makes the waits and the order of declarations matter.
 */
#include "platform/http/detail/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

namespace platform::http::detail {
namespace {

TEST(WorkerPool, RunsEveryJobFromManyPosters) {
    // The counter and the latch are declared outside the pool's scope, so they outlive its
    // threads.
    std::atomic<int> ran{0};
    std::latch done(4000);
    {
        WorkerPool pool(8);
        std::vector<std::jthread> posters;
        for (int t = 0; t < 4; ++t) {
            posters.emplace_back([&] {
                for (int i = 0; i < 1000; ++i) {
                    pool.Post([&] {
                        ran.fetch_add(1);
                        done.count_down();
                    });
                }
            });
        }
        // Clearing joins the posters, so all 4 x 1000 posts have been made. The latch must then
        // reach zero before the pool goes, because its destructor drops queued jobs.
        posters.clear();
        done.wait();
        EXPECT_LE(pool.Threads(), 8u);
    }
    EXPECT_EQ(ran.load(), 4000);
}

TEST(WorkerPool, GrowsWhenEveryThreadIsBlocked) {
    WorkerPool pool(16);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::latch allRunning(10);
    // Ten jobs that can only finish together: they do, only if each got a thread of its own.
    for (int i = 0; i < 10; ++i) {
        // Each job keeps its own copy of the future: the pool is declared first and destroyed
        // last, so a job may still be returning from the wait when the local is gone.
        pool.Post([&, released] {
            allRunning.count_down();
            released.wait();
        });
    }
    allRunning.wait();
    EXPECT_EQ(pool.Threads(), 10u);
    release.set_value();
}

TEST(WorkerPool, QueuesAtTheCeilingAndRunsLater) {
    WorkerPool pool(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::latch blocked(2);
    std::atomic<bool> queuedRan{false};
    std::promise<void> queuedDone;
    for (int i = 0; i < 2; ++i) {
        pool.Post([&, released] {
            blocked.count_down();
            released.wait();
        });
    }
    blocked.wait();
    pool.Post([&] {
        queuedRan = true;
        queuedDone.set_value();
    });
    // Both threads are still held by the first two jobs, so the third can only be in the queue.
    EXPECT_FALSE(queuedRan.load());
    EXPECT_EQ(pool.Threads(), 2u);
    // A freed worker looks in the queue before it goes idle, which is how the third job gets its
    // thread.
    release.set_value();
    queuedDone.get_future().wait();
    EXPECT_TRUE(queuedRan.load());
}

TEST(WorkerPool, ReusesAnIdleThreadInsteadOfStartingNew) {
    WorkerPool pool(64);
    for (int i = 0; i < 200; ++i) {
        std::promise<void> done;
        pool.Post([&] { done.set_value(); });
        done.get_future().wait();
        // Let the worker get back to idle before the next job arrives; every other round waits
        // long enough for it to stop spinning and sleep, so both hand-overs are exercised.
        while (pool.IdleThreads() != pool.Threads()) std::this_thread::yield();
        // One millisecond is far beyond the 50 microsecond spin, so after odd rounds the next Post
        // normally has to wake a sleeping worker.
        if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(pool.Threads(), 1u);
}

TEST(WorkerPool, EscapingExceptionDoesNotKillTheWorker) {
    WorkerPool pool(1);
    pool.Post([] { throw std::runtime_error("boom"); });
    std::promise<void> done;
    // With a ceiling of one, this job runs only if the thread outlived the throw, whether it was
    // queued or handed over.
    pool.Post([&] { done.set_value(); });
    done.get_future().wait();
    EXPECT_EQ(pool.Threads(), 1u);
}

TEST(WorkerPool, DestructionWithSleepingSpinningAndBusyWorkers) {
    std::atomic<int> finished{0};
    {
        WorkerPool pool(4);
        std::latch started(2);
        for (int i = 0; i < 2; ++i) {
            pool.Post([&] {
                started.count_down();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                finished.fetch_add(1);
            });
        }
        // The latch is declared after the pool and destroyed before it, so both jobs must have
        // counted down by the end of the scope.
        started.wait();
        // Nothing waits for this job, so its worker may be running, spinning or asleep when the
        // destructor starts.
        pool.Post([] {});
    }
    // Running jobs were let finish before the threads were joined.
    EXPECT_EQ(finished.load(), 2);
}

TEST(WorkerPool, ThreadsAboveTheBaseEndWhenIdleAndThePoolStillServes) {
    WorkerPool pool(16, 2, std::chrono::milliseconds(100));
    for (int round = 0; round < 2; ++round) {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::latch allRunning(8);
        for (int i = 0; i < 8; ++i) {
            pool.Post([&, released] {
                allRunning.count_down();
                released.wait();
            });
        }
        allRunning.wait();
        // Round 0 starts eight threads; round 1 reuses the two that stayed and starts six.
        EXPECT_EQ(pool.Threads(), 8u) << round;
        release.set_value();
        // The burst's threads end; the base ones stay.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The deadline turns a thread that never retires into a failed check instead of a hang.
        while (pool.Threads() > 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(pool.Threads(), 2u) << round;
        // Retire takes a worker off both lists under one lock, so the two counts agree once the
        // burst is over.
        EXPECT_EQ(pool.IdleThreads(), 2u) << round;
    }
    std::promise<void> ran;
    pool.Post([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace platform::http::detail
