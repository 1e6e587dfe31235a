// Ep builds a source episode with every field spelled out, so a test's expectation is one line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace showdial::sources::testing_support
