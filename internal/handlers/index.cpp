// The index page: the search, and the shows people look at here (the lists FrontShows read last:
// the most popular and the latest added or refreshed). While fewer than six shows are stored, or
// before the first read, the page offers a fixed list of well-known shows instead.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "internal/handlers/handlers.hpp"
#include "internal/showview/rating_scale.hpp"

namespace showdial::handlers {
namespace {

constexpr const char* kDescription =
    "See how every episode of a TV show was rated on IMDb, season by season: a heatmap, a chart of "
    "every episode, the best and the worst.";

nlohmann::json Listed(const show::ListedShow& s) {
    nlohmann::json j{{"ttid", s.ttid}, {"name", s.name}, {"episodes", s.episodes}};
    std::string years;
    if (s.firstYear) years = std::to_string(*s.firstYear);
    if (s.firstYear && s.running) {
        years += "–";
    } else if (s.lastYear && s.firstYear && *s.lastYear != *s.firstYear) {
        years += "–" + std::to_string(*s.lastYear);
    }
    j["years"] = years;
    if (s.avgRating) {
        char avg[8];
        std::snprintf(avg, sizeof avg, "%.1f", *s.avgRating);
        j["avg"] = avg;
        j["c"] = showview::ColorClass(*s.avgRating);
    }
    return j;
}

}  // namespace

nlohmann::json IndexData(const show::FrontLists* lists) {
    nlohmann::json data{{"Title", "Showdial"}, {"Description", kDescription}, {"Canonical", "/"}};
    if (lists == nullptr || lists->stored < kFrontListsFrom) return data;
    nlohmann::json popular = nlohmann::json::array(), recent = nlohmann::json::array();
    for (const auto& s : lists->popular) popular.push_back(Listed(s));
    for (const auto& s : lists->recent) recent.push_back(Listed(s));
    data["popular"] = std::move(popular);
    data["recent"] = std::move(recent);
    return data;
}

platform::Status Handlers::GetIndex(platform::http::Context& c) const {
    const std::shared_ptr<const show::FrontLists> lists = front ? front->Current() : nullptr;
    auto page = Render(views.get(), "index", IndexData(lists.get()), kLayout);
    if (!page) return std::unexpected(page.error());
    SendHTML(c, std::move(*page), *indexForm);
    return {};
}

}  // namespace showdial::handlers
