// The heatmap: one column per season, one row per episode number, and a last row of season
// averages. Columns suit a phone: shows have few seasons and many episodes, so the table grows
// downwards rather than sideways. Cells sit in the row of their episode's number, so a season
// that lacks an episode has an empty cell there rather than its next episode moved up. Episodes
// whose number is unknown (0 or below) or taken twice in a season go to trailing "E?" rows.
//
// A show of more than kBlocksAbove episodes (a daily show of thousands) gets rows of episode
// numbers in blocks ("E1–10", ...) instead, each cell the average of the season's episodes in its
// block, linking to the season's view, so that its page stays light and quick to lay out; the
// season view shows each episode.
//
// A cell is {c, r, ref} when rated (colour class, rating text and the row of the episode table
// that holds the episode's details), {ref} when the episode has no rating, and {} where the
// season has no such episode. Episodes without a season come last, in a column "?". The season
// headers lead to the season's own view.
#include <algorithm>
#include <map>

#include "internal/showview/rating_scale.hpp"
#include "internal/showview/view.hpp"
#include "internal/showview/view_parts.hpp"

namespace showdial::showview::detail {
namespace {

// Rows for the numbers 1..max when the run has few holes; when numbers are sparse (a stray 900
// beside 1..10) only the numbers some season uses, so a bad number cannot make a page of empty rows.
constexpr std::int32_t kMaxHoles = 40;
constexpr std::size_t kBlocksAbove = 1000;
constexpr std::int32_t kMaxBlockRows = 30;

struct Column {
    std::int32_t season = 0;
    std::map<std::int32_t, const EpisodeInfo*> numbered;
    std::vector<const EpisodeInfo*> extra;  // unknown or repeated numbers, in air order
    std::vector<const EpisodeInfo*> all;
};

nlohmann::json Cell(const EpisodeInfo* info, const ViewOptions& options) {
    nlohmann::json cell = nlohmann::json::object();
    if (info == nullptr) return cell;
    if (info->rated) {
        cell["c"] = ColorClass(info->rating);
        cell["r"] = info->rating_text;
        cell["good"] = options.good && info->rating >= *options.good;
    }
    cell["ref"] = info->ref;
    return cell;
}

}  // namespace

nlohmann::json BuildHeatmap(const std::vector<EpisodeInfo>& ordered, std::string_view ttid,
                            const ViewOptions& options) {
    // `ordered` is grouped by season already; keep the groups in that order.
    std::vector<Column> columns;
    for (const EpisodeInfo& info : ordered) {
        if (columns.empty() || columns.back().season != info.episode->Season) {
            columns.emplace_back().season = info.episode->Season;
        }
        Column& column = columns.back();
        column.all.push_back(&info);
        const std::int32_t number = info.episode->Episode;
        if (number <= 0 || !column.numbered.emplace(number, &info).second) column.extra.push_back(&info);
    }
    std::vector<std::int32_t> numbers;
    std::size_t extra_rows = 0;
    {
        std::map<std::int32_t, bool> used;
        for (const Column& column : columns) {
            for (const auto& [number, info] : column.numbered) used[number] = true;
            extra_rows = std::max(extra_rows, column.extra.size());
        }
        const std::int32_t max = used.empty() ? 0 : used.rbegin()->first;
        if (max - static_cast<std::int32_t>(used.size()) <= kMaxHoles) {
            for (std::int32_t n = 1; n <= max; ++n) numbers.push_back(n);
        } else {
            for (const auto& [number, yes] : used) numbers.push_back(number);
        }
    }

    nlohmann::json heatmap = nlohmann::json::object();
    nlohmann::json& seasons = heatmap["seasons"] = nlohmann::json::array();
    nlohmann::json& averages = heatmap["averages"] = nlohmann::json::array();
    for (const Column& column : columns) {
        const std::string label = column.season > 0 ? SeasonLabel(column.season) : "?";
        nlohmann::json& season = seasons.emplace_back(nlohmann::json::object());
        season["label"] = label;
        season["name"] = SeasonName(column.season);
        season["url"] = PageAddress(ttid, options, column.season);
        nlohmann::json& avg = averages.emplace_back(nlohmann::json::object());
        double mean = 0;
        if (MeanRating(column.all, mean)) {
            avg["c"] = ColorClass(mean);
            avg["r"] = FormatFixed(mean, 1);
            avg["tip"] = SeasonName(column.season) + ": average " + FormatFixed(mean, 2) + " over its rated episodes";
        } else {
            avg["tip"] = SeasonName(column.season) + " has no rated episode";
        }
    }
    nlohmann::json& rows = heatmap["rows"] = nlohmann::json::array();
    auto add_row = [&](std::string label, auto pick) {
        nlohmann::json& row = rows.emplace_back(nlohmann::json::object());
        row["label"] = std::move(label);
        nlohmann::json& cells = row["cells"] = nlohmann::json::array();
        for (const Column& column : columns) cells.push_back(Cell(pick(column), options));
    };
    if (ordered.size() > kBlocksAbove) {
        // Blocks of a round size that keeps the rows to kMaxBlockRows.
        const std::int32_t max = numbers.empty() ? 1 : numbers.back();
        std::int32_t size = 10;
        while ((max + size - 1) / size > kMaxBlockRows) size *= 2;
        heatmap["blocks"] = true;
        for (std::int32_t from = 1; from <= max; from += size) {
            const std::int32_t to = std::min(max, from + size - 1);
            nlohmann::json& row = rows.emplace_back(nlohmann::json::object());
            row["label"] = "E" + std::to_string(from) + "–" + std::to_string(to);
            nlohmann::json& cells = row["cells"] = nlohmann::json::array();
            for (const Column& column : columns) {
                std::vector<const EpisodeInfo*> in;
                for (auto it = column.numbered.lower_bound(from); it != column.numbered.end() && it->first <= to; ++it) {
                    in.push_back(it->second);
                }
                nlohmann::json& cell = cells.emplace_back(nlohmann::json::object());
                double mean = 0;
                if (in.empty()) continue;
                cell["url"] = PageAddress(ttid, options, column.season);
                cell["block"] = SeasonName(column.season) + ", episodes " + std::to_string(from) + "–" +
                                std::to_string(to);
                if (MeanRating(in, mean)) {
                    cell["c"] = ColorClass(mean);
                    cell["r"] = FormatFixed(mean, 1);
                    cell["good"] = options.good && mean >= *options.good;
                    cell["block"] = cell["block"].get<std::string>() + ": average " + FormatFixed(mean, 2);
                }
            }
        }
        return heatmap;
    }
    for (const std::int32_t n : numbers) {
        add_row("E" + std::to_string(n), [n](const Column& column) -> const EpisodeInfo* {
            const auto it = column.numbered.find(n);
            return it == column.numbered.end() ? nullptr : it->second;
        });
    }
    for (std::size_t k = 0; k < extra_rows; ++k) {
        add_row("E?", [k](const Column& column) -> const EpisodeInfo* {
            return k < column.extra.size() ? column.extra[k] : nullptr;
        });
    }
    return heatmap;
}

}  // namespace showdial::showview::detail
