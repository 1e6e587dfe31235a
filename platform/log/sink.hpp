// Sink writes whole log lines to one descriptor from many threads. Lines are never interleaved and
// each Write returns once its line has been written, as with a lock around each write(2); but a
// writer that finds another one writing does not queue for the lock with its own system call:
// it adds its line to the pending bytes, and the thread writing takes everything pending in one
// write(2) when its own is done. Under a load of one line per request (four I/O threads at 45,000
// requests a second each), the lock around every write had the threads sleeping and waking each
// other on it for a fifth of the server's time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace platform::log {

class Sink {
public:
    explicit Sink(int fd) : fd_(fd) {}
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Write writes the line (with its line feed) and returns once it is written.
    void Write(std::string_view line);
    // Exclusive runs fn alone: every line given before it is written first, and no other line is
    // written while fn runs (for a crash report of several writes).
    void Exclusive(const std::function<void(int fd)>& fn);

private:
    // Drain writes what is pending until nothing is; the caller has set writing_.
    void Drain(std::unique_lock<std::mutex>& lock);

    const int fd_;
    std::mutex mu_;  // guards pending_, appended_ and writing_; never held across a write(2)
    std::string pending_;
    std::uint64_t appended_ = 0;  // lines given so far
    bool writing_ = false;        // a thread is in Drain
    std::atomic<std::uint64_t> written_{0};  // lines written so far (in the order given)
};

// WriteAll writes every byte (again after a short write or a signal); errors drop the rest.
void WriteAll(int fd, std::string_view data);

}  // namespace platform::log
