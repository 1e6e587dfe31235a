/*
 * Gathers bytes, rows and time for one import and hands finished text lines to the sink. Tick and
 * Indexing share last_, so a line from either one restarts the wait for both. While a stream is
 * watched its bytes are asked from it whenever a line is built; Forget then keeps the final figure
 * in finished_.
 */
#include "internal/datasets/progress.hpp"

#include <algorithm>
#include <cstdio>

namespace showdial::datasets {

// last_ begins at start_, so the first timed line is due one whole interval after construction.
Progress::Progress(Sink sink, std::chrono::milliseconds every)
    : sink_(std::move(sink)), every_(every), start_(std::chrono::steady_clock::now()), last_(start_) {}

void Progress::Watch(const ByteStream* stream) { streams_.push_back(stream); }

void Progress::Forget(const ByteStream* stream) {
    // Reads Consumed(), so Forget must run while the stream still exists. Forgetting a stream that
    // is not watched, or forgetting it twice, adds nothing, so bytes are not counted double.
    if (std::erase(streams_, stream) > 0) finished_ += stream->Consumed();
}

std::uint64_t Progress::BytesRead() const {
    std::uint64_t n = finished_;
    for (const ByteStream* s : streams_) n += s->Consumed();
    return n;
}

void Progress::Tick() {
    if (!sink_) return;
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < every_) return;
    last_ = now;
    sink_(Line());
}

void Progress::Indexing() {
    auto now = std::chrono::steady_clock::now();
    // The zero time point means "not begun". It is stamped before the sink and interval checks, so
    // the elapsed time runs from the first call and not from the first line written.
    if (indexingSince_ == std::chrono::steady_clock::time_point{}) indexingSince_ = now;
    if (!sink_ || now - last_ < every_) return;
    last_ = now;
    char buf[96];
    std::snprintf(buf, sizeof buf, "progress: indexing, %.0f s so far",
                  std::chrono::duration<double>(now - indexingSince_).count());
    sink_(buf);
}

std::string Progress::Line() const {
    const double seconds =
        std::max(1e-3, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
    const double mb = static_cast<double>(BytesRead()) / 1e6;
    char buf[256];
    // A total of 0 means no size was added, and the percentage would divide by zero. With
    // 250,000,000 of 1,000,000,000 bytes the line says 250.0 of 1000.0 MB (25%).
    if (total_ > 0) {
        const double totalMb = static_cast<double>(total_) / 1e6;
        std::snprintf(buf, sizeof buf,
                      "progress: %.1f of %.1f MB read (%.0f%%), %llu rows read, %llu kept, %.0f rows/s, %.1f MB/s", mb,
                      totalMb, 100.0 * mb / totalMb, static_cast<unsigned long long>(rows_),
                      static_cast<unsigned long long>(kept_), static_cast<double>(rows_) / seconds, mb / seconds);
    } else {
        std::snprintf(buf, sizeof buf, "progress: %.1f MB read, %llu rows read, %llu kept, %.0f rows/s, %.1f MB/s", mb,
                      static_cast<unsigned long long>(rows_), static_cast<unsigned long long>(kept_),
                      static_cast<double>(rows_) / seconds, mb / seconds);
    }
    return buf;
}

}  // namespace showdial::datasets
