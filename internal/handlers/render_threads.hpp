// RenderThreads: a few threads of their own that draw the pages of very large shows. Such a render
// allocates and frees tens of megabytes of small blocks; glibc's malloc keeps what a thread freed
// in that thread's arena, fragmented, so renders spread over every worker thread would leave each
// worker's arena at that peak (a 10,000-episode show read by 64 clients grew the process by
// 800 MB this way). Confined to these threads, the peak is paid once per thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace showdial::handlers {

class RenderThreads {
public:
    explicit RenderThreads(unsigned threads);
    ~RenderThreads();
    RenderThreads(const RenderThreads&) = delete;
    RenderThreads& operator=(const RenderThreads&) = delete;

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

}  // namespace showdial::handlers
