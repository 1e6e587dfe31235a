// Compact sets and maps over title ids (the number after "tt"), so that the filters of an import
// cost a few megabytes however many rows pass: a bitset for ids up to 2^28 (32 MB at most, about
// 5 MB for today's ids) with a hash set for anything larger, and the ratings as a sorted array.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace showdial::datasets {

class IdSet {
public:
    void Set(std::uint32_t id) {
        if (id >= kDenseLimit) {
            sparse_.insert(id);
            return;
        }
        const std::size_t word = id >> 6;
        if (word >= bits_.size()) bits_.resize(std::max<std::size_t>(word + 1, bits_.size() * 3 / 2), 0);
        bits_[word] |= std::uint64_t{1} << (id & 63);
    }
    bool Test(std::uint32_t id) const {
        if (id >= kDenseLimit) return sparse_.contains(id);
        const std::size_t word = id >> 6;
        return word < bits_.size() && (bits_[word] >> (id & 63)) & 1;
    }

private:
    static constexpr std::uint32_t kDenseLimit = 1u << 28;
    std::vector<std::uint64_t> bits_;
    std::unordered_set<std::uint32_t> sparse_;
};

struct RatingEntry {
    std::uint32_t id;
    float rating;
    std::int32_t votes;
};

class Ratings {
public:
    void Add(RatingEntry e) { entries_.push_back(e); }
    // Seal sorts the entries once all are in; the last of duplicate ids wins.
    void Seal() {
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const RatingEntry& a, const RatingEntry& b) { return a.id < b.id; });
        entries_.shrink_to_fit();
    }
    const RatingEntry* Find(std::uint32_t id) const {
        auto it = std::upper_bound(entries_.begin(), entries_.end(), id,
                                   [](std::uint32_t v, const RatingEntry& e) { return v < e.id; });
        if (it == entries_.begin() || (it - 1)->id != id) return nullptr;
        return &*(it - 1);
    }
    std::size_t Size() const { return entries_.size(); }

private:
    std::vector<RatingEntry> entries_;
};

}  // namespace showdial::datasets
