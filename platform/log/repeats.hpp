// Repeats writes a failure that many requests meet at once (the database restarting under load)
// as a few lines instead of one per request. The first line of a kind is written at once; the
// same kind reported again within the second that follows is only counted, and when that second
// is over one line says so with `repeats=N` (the message and attributes of the last one seen).
// While the failure lasts that is one line a second; a second with no repeat ends it, and the
// next report of the kind is written at once again.
//
// A kind is the message with the error's code and SQLSTATE: "failed to check tv show" for a
// refused connection is one kind whatever show was asked, a deadline is another.
//
// Nothing is global: the program builds one and hands it to what reports through it. Built with
// the system clock it runs a thread of its own that writes a second's count when the second is
// over, even when no report follows; built with a clock of the caller's (tests) it runs none and
// the caller calls Flush. Lines are written outside its lock, on the thread that reports or on
// its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/log/log.hpp"

namespace platform::log {

class Repeats {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Where a line goes: platform::log::Log unless a test says otherwise.
    using Sink = std::function<void(Level, std::string_view message, std::span<const Attr> attrs)>;

    // The system's clock and the process's log, with the thread that ends each second.
    Repeats();
    // The system's clock and the thread, writing to `sink` (tests).
    Repeats(Sink sink, std::chrono::milliseconds window);
    // The caller's clock and sink, no thread: Flush writes the seconds that are over.
    Repeats(Clock clock, Sink sink, std::chrono::milliseconds window = std::chrono::seconds(1));
    ~Repeats();
    Repeats(const Repeats&) = delete;
    Repeats& operator=(const Repeats&) = delete;

    // Report writes or counts one line: `message attrs... error=cause`.
    void Report(Level level, std::string_view message, const platform::Error& cause,
                std::initializer_list<Attr> attrs = {});
    void Error(std::string_view message, const platform::Error& cause, std::initializer_list<Attr> attrs = {}) {
        Report(Level::Error, message, cause, attrs);
    }
    void Warn(std::string_view message, const platform::Error& cause, std::initializer_list<Attr> attrs = {}) {
        Report(Level::Warn, message, cause, attrs);
    }

    // Flush writes the count of every kind whose second is over and forgets the kinds that had
    // no repeat in theirs.
    void Flush();

private:
    struct Kept {
        std::string key;
        Value value;
    };
    struct Kind {
        Level level = Level::Error;
        std::string message;
        std::vector<Kept> last;  // the attributes of the last report counted
        std::int64_t repeats = 0;
        std::chrono::steady_clock::time_point ends;  // of the current second
    };
    struct Line {
        Level level;
        std::string message;
        std::vector<Kept> attrs;
    };

    void Write(const Line& line) const;
    // Collects, under mu_, the lines of the seconds over at `now`; gives the earliest end left.
    std::chrono::steady_clock::time_point Due(std::chrono::steady_clock::time_point now, std::vector<Line>& out);
    void Run(const std::stop_token& stop);

    Clock clock_;
    Sink sink_;
    std::chrono::milliseconds window_;
    std::mutex mu_;
    std::condition_variable_any wake_;
    std::map<std::string, Kind, std::less<>> kinds_;
    std::jthread thread_;  // last: stopped and joined before the members it reads go
};

}  // namespace platform::log
