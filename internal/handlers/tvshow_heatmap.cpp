// The heatmap: one column per season, one row per episode position within the season, and a last
// row of season averages. Columns suit a phone: shows have few seasons and many episodes, so the
// table grows downwards rather than sideways. A cell is {c, r, tip, url} when rated (colour class
// and rating text), {tip, url} when the episode has no rating, and {} where the season has no
// episode at that position.
#include <algorithm>

#include "internal/handlers/rating_scale.hpp"
#include "internal/handlers/tvshow_view.hpp"
#include "internal/handlers/tvshow_view_parts.hpp"

namespace showdial::handlers::detail {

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

    nlohmann::json heatmap = nlohmann::json::object();
    nlohmann::json& seasons = heatmap["seasons"] = nlohmann::json::array();
    nlohmann::json& averages = heatmap["averages"] = nlohmann::json::array();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::string label = SeasonLabel(numbers[c]);
        nlohmann::json& season = seasons.emplace_back(nlohmann::json::object());
        season["label"] = label;
        season["url"] = columns[c].front()->url;
        nlohmann::json& avg = averages.emplace_back(nlohmann::json::object());
        double mean = 0;
        if (MeanRating(columns[c], mean)) {
            avg["c"] = ColorClass(mean);
            avg["r"] = FormatFixed(mean, 1);
            avg["tip"] = label + " average " + FormatFixed(mean, 2) + " over its rated episodes";
        } else {
            avg["tip"] = label + " has no rated episode";
        }
    }
    nlohmann::json& rows = heatmap["rows"] = nlohmann::json::array();
    for (std::size_t r = 0; r < depth; ++r) {
        nlohmann::json& row = rows.emplace_back(nlohmann::json::object());
        row["label"] = "E" + std::to_string(r + 1);
        nlohmann::json& cells = row["cells"] = nlohmann::json::array();
        for (const auto& column : columns) {
            nlohmann::json& cell = cells.emplace_back(nlohmann::json::object());
            if (r >= column.size()) continue;
            const EpisodeInfo& info = *column[r];
            if (info.rated) {
                cell["c"] = ColorClass(info.rating);
                cell["r"] = info.rating_text;
            }
            cell["tip"] = info.tip;
            cell["url"] = info.url;
        }
    }
    return heatmap;
}

}  // namespace showdial::handlers::detail
