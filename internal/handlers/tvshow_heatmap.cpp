// The heatmap: one column per season, one row per episode position within the season, and a last
// row of season averages. Columns suit a phone: shows have few seasons and many episodes, so the
// table grows downwards rather than sideways.
#include <algorithm>
#include <map>

#include "internal/handlers/rating_scale.hpp"
#include "internal/handlers/tvshow_view.hpp"
#include "internal/handlers/tvshow_view_parts.hpp"

namespace showdial::handlers::detail {
namespace {

nlohmann::json Cell(const EpisodeInfo& info) {
    nlohmann::json cell{{"code", info.code}, {"tip", info.tip}, {"url", info.url}, {"name", info.episode->Name}};
    if (!info.rated) {
        cell["kind"] = "unrated";
        cell["rating"] = "";
        return cell;
    }
    const CellColor color = RatingColor(info.rating);
    cell["kind"] = "rated";
    cell["rating"] = info.rating_text;
    cell["bg"] = color.background;
    cell["fg"] = color.text;
    return cell;
}

}  // namespace

nlohmann::json BuildHeatmap(const std::vector<EpisodeInfo>& ordered) {
    // `ordered` is grouped by season already; keep the groups in that order.
    std::vector<std::vector<const EpisodeInfo*>> columns;
    std::vector<std::int32_t> numbers;
    for (const EpisodeInfo& info : ordered) {
        if (numbers.empty() || numbers.back() != info.episode->Season) {
            numbers.push_back(info.episode->Season);
            columns.emplace_back();
        }
        columns.back().push_back(&info);
    }
    std::size_t depth = 0;
    for (const auto& column : columns) depth = std::max(depth, column.size());

    nlohmann::json seasons = nlohmann::json::array();
    nlohmann::json averages = nlohmann::json::array();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::string label = SeasonLabel(numbers[c]);
        seasons.push_back({{"label", label}, {"url", columns[c].front()->url}});
        double mean = 0;
        if (MeanRating(columns[c], mean)) {
            const CellColor color = RatingColor(mean);
            averages.push_back({{"kind", "rated"},
                                {"rating", FormatFixed(mean, 1)},
                                {"tip", label + " average " + FormatFixed(mean, 2) + " over its rated episodes"},
                                {"bg", color.background},
                                {"fg", color.text}});
        } else {
            averages.push_back({{"kind", "unrated"}, {"rating", ""}, {"tip", label + " has no rated episode"}});
        }
    }
    nlohmann::json rows = nlohmann::json::array();
    for (std::size_t r = 0; r < depth; ++r) {
        nlohmann::json cells = nlohmann::json::array();
        for (const auto& column : columns) {
            if (r < column.size()) {
                cells.push_back(Cell(*column[r]));
            } else {
                cells.push_back({{"kind", "none"}, {"rating", ""}});
            }
        }
        rows.push_back({{"label", "E" + std::to_string(r + 1)}, {"cells", std::move(cells)}});
    }
    return {{"seasons", std::move(seasons)}, {"rows", std::move(rows)}, {"averages", std::move(averages)}};
}

}  // namespace showdial::handlers::detail
