// LargeThreads: a few threads of their own that build the page data of very large shows and draw
// their pages. Such a build or render allocates and frees tens of megabytes of small blocks;
// glibc's malloc keeps what a thread freed in that thread's arena, fragmented, so work spread over
// every worker thread would leave each worker's arena at that peak (a 10,000-episode show read by
// 64 clients grew the process by 800 MB this way). Confined to these threads, the peak is paid
// once per thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace showdial::show {

class LargeThreads {
public:
    explicit LargeThreads(unsigned threads);
    ~LargeThreads();
    LargeThreads(const LargeThreads&) = delete;
    LargeThreads& operator=(const LargeThreads&) = delete;

    // Run calls fn on one of the threads and returns when it has returned.
    void Run(const std::function<void()>& fn);

private:
    struct Task {
        const std::function<void()>* fn;
        bool done = false;
    };
    void Loop();

    std::mutex mu_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::deque<Task*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace showdial::show
