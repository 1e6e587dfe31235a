// Helpers of the sources' tests: Ep builds a source episode with every field spelled out, so a
// test's expectation is one line; LogLines reads captured log lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/sources/source.hpp"

namespace showdial::sources::testing_support {

inline Episode Ep(std::int32_t season, std::int32_t episode, std::string title,
                  std::optional<std::chrono::year_month_day> released, std::optional<std::int32_t> airYear,
                  std::string plot, float rating, std::int32_t votes, std::string ttid) {
    Episode e;
    e.season = season;
    e.episode = episode;
    e.title = std::move(title);
    e.released = released;
    e.airYear = airYear;
    e.plot = std::move(plot);
    e.rating = rating;
    e.votes = votes;
    e.ttid = std::move(ttid);
    return e;
}

// LogLines splits captured standard error into lines without their time stamps.
inline std::vector<std::string> LogLines(const std::string& raw) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\n', start);
        std::string line = raw.substr(start, end - start);
        out.push_back(line.size() > 20 ? line.substr(20) : line);
        start = end == std::string::npos ? raw.size() : end + 1;
    }
    return out;
}

}  // namespace showdial::sources::testing_support
