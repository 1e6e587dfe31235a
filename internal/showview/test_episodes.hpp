// Episodes and readers shared by the view model's tests.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/showview/view.hpp"
#include "internal/sqlc/models.hpp"

namespace showdial::showview::test {

// An episode of show 1 aired on day `number` of January 2010, named "Episode <id>" unless named.
inline sqlc::Episode Ep(int id, int season, int number, float rating, int votes = 100, std::string name = "") {
    using namespace std::chrono;
    sqlc::Episode e{};
    e.ID = id, e.TvShowID = 1, e.Season = season, e.Episode = number;
    e.Released.Time = sys_days{year{2010} / month{1} / day{static_cast<unsigned>(number)}};
    e.Released.Valid = true;
    e.Name = name.empty() ? "Episode " + std::to_string(id) : name;
    e.AvgRating = rating, e.VoteCount = votes;
    return e;
}

// A coordinate or figure of the model, which holds numbers as formatted strings.
inline double D(const nlohmann::json& v) { return std::stod(v.get<std::string>()); }

// The chart's points of every season, in air order.
inline std::vector<nlohmann::json> Points(const nlohmann::json& chart) {
    std::vector<nlohmann::json> all;
    for (const auto& season : chart["seasons"]) {
        for (const auto& p : season["points"]) all.push_back(p);
    }
    return all;
}

inline ShowSummary Show() { return ShowSummary{"tt0903747", "Breaking Bad", 8.5, 8.6, 1234567}; }

}  // namespace showdial::showview::test
