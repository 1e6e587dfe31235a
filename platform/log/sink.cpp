// The log sink: see sink.hpp.
#include "platform/log/sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace platform::log {

void WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Sink::Drain(std::unique_lock<std::mutex>& lock) {
    std::string batch;
    while (!pending_.empty()) {
        batch.clear();
        batch.swap(pending_);
        const std::uint64_t upTo = appended_;
        lock.unlock();
        WriteAll(fd_, batch);
        written_.store(upTo, std::memory_order_release);
        written_.notify_all();
        lock.lock();
    }
    writing_ = false;
}

void Sink::Write(std::string_view line) {
    std::unique_lock lock(mu_);
    pending_.append(line);
    const std::uint64_t mine = ++appended_;
    if (writing_) {
        // The thread writing takes this line with its next batch.
        lock.unlock();
        for (std::uint64_t seen = written_.load(std::memory_order_acquire); seen < mine;
             seen = written_.load(std::memory_order_acquire)) {
            written_.wait(seen, std::memory_order_acquire);
        }
        return;
    }
    writing_ = true;
    Drain(lock);
}

void Sink::Exclusive(const std::function<void(int fd)>& fn) {
    std::unique_lock lock(mu_);
    // The thread writing drains everything given before this; only a crash report waits here, so
    // a plain yield loop is enough.
    while (writing_) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
    writing_ = true;
    Drain(lock);
    writing_ = true;
    lock.unlock();
    fn(fd_);
    lock.lock();
    Drain(lock);
}

}  // namespace platform::log
