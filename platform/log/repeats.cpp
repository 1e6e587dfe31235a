/*
 * Decides for each reported failure whether its line is written now or only counted. Report, Flush
 * and the thread in Run all call Due, which moves finished windows out of the shared map as lines.
 * Each does so under mu_ and passes the lines to the sink after releasing it, so a slow sink does
 * not hold up other reports. The destructor ends the thread first and then writes the counts still
 * open.
 */
#include "platform/log/repeats.hpp"

namespace platform::log {
namespace {

// The zero bytes keep the parts apart, so "ab" with "c" and "a" with "bc" give different keys.
std::string KindKey(std::string_view message, const platform::Error& cause) {
    std::string key(message);
    key.push_back('\0');
    key.append(CodeName(cause.code));
    key.push_back('\0');
    key.append(cause.sqlstate);
    return key;
}

}  // namespace

Repeats::Repeats()
    : Repeats([](Level level, std::string_view message, std::span<const Attr> attrs) { Log(level, message, attrs); },
              std::chrono::seconds(1)) {}

Repeats::Repeats(Sink sink, std::chrono::milliseconds window)
    : Repeats([] { return std::chrono::steady_clock::now(); }, std::move(sink), window) {
    // Started in the body, after the delegated constructor has set up every member that Run uses.
    thread_ = std::jthread([this](const std::stop_token& stop) { Run(stop); });
}

Repeats::Repeats(Clock clock, Sink sink, std::chrono::milliseconds window)
    : clock_(std::move(clock)), sink_(std::move(sink)), window_(window) {}

Repeats::~Repeats() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    // The counts of a second not over yet are written rather than lost at a stop.
    std::vector<Line> lines;
    {
        const std::lock_guard lock(mu_);
        for (auto& [key, kind] : kinds_) {
            // With no repeats there is nothing to add: the first line was written when it was
            // reported.
            if (kind.repeats == 0) continue;
            kind.last.push_back({"repeats", Value(kind.repeats)});
            lines.push_back({kind.level, kind.message, std::move(kind.last)});
        }
        kinds_.clear();
    }
    for (const Line& line : lines) Write(line);
}

void Repeats::Report(Level level, std::string_view message, const platform::Error& cause,
                     std::initializer_list<Attr> attrs) {
    std::vector<Kept> kept;
    kept.reserve(attrs.size() + 1);
    // Attr only views its key, and the kept attributes can outlive the caller's text, so the key
    // is copied.
    for (const Attr& a : attrs) kept.push_back({std::string(a.key), a.value});
    kept.push_back({"error", Value(cause)});
    std::string key = KindKey(message, cause);

    std::vector<Line> lines;
    bool first = false;
    {
        const std::lock_guard lock(mu_);
        const auto now = clock_();
        // Must run before the lookup, so a window that is over is closed first. With 1 s windows,
        // reports at 0, 0.3, 0.6 and 1.2 s give one line at once, then repeats=2, and the last one
        // counts towards the window ending at 2 s.
        Due(now, lines);
        auto it = kinds_.find(key);
        if (it == kinds_.end()) {
            first = true;
            kinds_.emplace(std::move(key), Kind{level, std::string(message), {}, 0, now + window_});
        } else {
            ++it->second.repeats;
            it->second.level = level;
            it->second.last = std::move(kept);
        }
    }
    if (first) {
        lines.push_back({level, std::string(message), std::move(kept)});
        // Wakes Run if it waits on an empty map. The lock is already released, so the thread does
        // not wake only to block on it.
        wake_.notify_one();
    }
    for (const Line& line : lines) Write(line);
}

void Repeats::Flush() {
    std::vector<Line> lines;
    {
        const std::lock_guard lock(mu_);
        Due(clock_(), lines);
    }
    for (const Line& line : lines) Write(line);
}

// The caller must hold mu_. Returns time_point::max() when no kind is left.
std::chrono::steady_clock::time_point Repeats::Due(std::chrono::steady_clock::time_point now,
                                                   std::vector<Line>& out) {
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto it = kinds_.begin(); it != kinds_.end();) {
        Kind& kind = it->second;
        if (kind.ends > now) {
            next = std::min(next, kind.ends);
            ++it;
            continue;
        }
        if (kind.repeats == 0) {
            it = kinds_.erase(it);
            continue;
        }
        // The failure went on through the second: its count now, and the next second counted.
        std::vector<Kept> attrs = kind.last;
        attrs.push_back({"repeats", Value(kind.repeats)});
        out.push_back({kind.level, kind.message, std::move(attrs)});
        kind.repeats = 0;
        kind.ends += window_;
        // After a long gap the kind is dropped as well: with an end at 1 s and a call at 5 s, the
        // new end of 2 s has passed too, so the next report is written at once.
        if (kind.ends <= now) {
            it = kinds_.erase(it);  // its next second is over too, with nothing in it
            continue;
        }
        next = std::min(next, kind.ends);
        ++it;
    }
    return next;
}

void Repeats::Run(const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
        std::vector<Line> lines;
        const auto next = Due(clock_(), lines);
        if (!lines.empty()) {
            lock.unlock();
            for (const Line& line : lines) Write(line);
            lock.lock();
            // Reports may have changed the map while the lock was released, so `next` is out of
            // date and is worked out again.
            continue;
        }
        if (kinds_.empty()) {
            wake_.wait(lock, stop, [this] { return !kinds_.empty(); });
        } else {
            // The predicate stays false, so a new kind does not end the wait. It need not: its
            // window ends a full window from now, no earlier than those already open.
            wake_.wait_until(lock, stop, next, [] { return false; });
        }
    }
}

void Repeats::Write(const Line& line) const {
    // These attributes view keys owned by `line`, so a sink that keeps them beyond the call must
    // copy them.
    std::vector<Attr> attrs;
    attrs.reserve(line.attrs.size());
    for (const Kept& k : line.attrs) attrs.push_back({k.key, k.value});
    sink_(line.level, line.message, attrs);
}

}  // namespace platform::log
