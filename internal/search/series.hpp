// One search hit: a series or mini-series as both back ends know it. A year or vote count that is
// not known stays empty and is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace showdial::search {

struct Series {
    std::string ttid;
    std::string title;
    std::optional<std::int32_t> startYear;
    std::optional<std::int32_t> endYear;
    std::optional<std::int64_t> votes;

    bool operator==(const Series&) const = default;
};

// Where the hits came from: the page says so, and only datasets hits carry vote counts.
enum class Origin { Datasets, Suggestions };

struct Hits {
    std::vector<Series> series;  // best first, at most kMaxHits
    Origin origin = Origin::Datasets;
    // Not searched: as many searches as may run at once were running. Answered 503 at once, so
    // that searches never take the connections the pages need.
    bool refused = false;
};

inline constexpr std::size_t kMaxHits = 20;

}  // namespace showdial::search
