// Progress of one import, written as a line at most every interval (and by every pump of a waiting
// download, so a stalled transfer still reports): compressed bytes read of their total, rows read
// and kept, and the rates since the start.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/datasets/stream.hpp"

namespace showdial::datasets {

class Progress {
public:
    using Sink = std::function<void(std::string_view)>;
    Progress(Sink sink, std::chrono::milliseconds every);

    // Watch counts a compressed stream's bytes; it must outlive this object's use, or be Forgotten.
    void Watch(const ByteStream* stream);
    void Forget(const ByteStream* stream);
    // Total adds a stream's size to the total (called once per file, when the size is known).
    void AddTotal(std::uint64_t bytes) { total_ += bytes; }

    void Row(bool kept) {
        ++rows_;
        if (kept) ++kept_;
        if ((rows_ & 4095) == 0) Tick();
    }
    void Tick();
    // Indexing writes "indexing: N s" when a line is due (after the reading is done).
    void Indexing();
    // Report writes the current line now, due or not (at the end of reading).
    void Report() {
        if (sink_) sink_(Line());
    }
    // Line is the current state as text.
    std::string Line() const;
    void Say(std::string_view text) const {
        if (sink_) sink_(text);
    }
    std::uint64_t Rows() const { return rows_; }
    std::uint64_t Kept() const { return kept_; }

private:
    std::uint64_t BytesRead() const;

    Sink sink_;
    std::chrono::milliseconds every_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    std::chrono::steady_clock::time_point indexingSince_{};
    std::vector<const ByteStream*> streams_;
    std::uint64_t finished_ = 0;  // bytes of streams already forgotten
    std::uint64_t total_ = 0;
    std::uint64_t rows_ = 0;
    std::uint64_t kept_ = 0;
};

}  // namespace showdial::datasets
