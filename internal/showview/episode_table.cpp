// The table of every episode: the one place where each episode's details (code, title, air date,
// rating, votes, plot) are written on the page. The heatmap's cells and the chart's marks point at
// its rows, whose ids are "e<air order>", and the page's script reads their tooltips from there.
// The order is the address's ("sort=rating", "sort=votes", else air order), so it works without
// script; ties keep air order, unrated episodes go last when ordering by rating.
#include <algorithm>

#include "internal/showview/rating_scale.hpp"
#include "internal/showview/view_parts.hpp"

namespace showdial::showview::detail {

nlohmann::json EpisodeRows(const std::vector<const EpisodeInfo*>& items, EpisodeOrder order,
                           const ViewOptions& options) {
    std::vector<const EpisodeInfo*> sorted = items;
    if (order == EpisodeOrder::Rating) {
        std::stable_sort(sorted.begin(), sorted.end(), [](const EpisodeInfo* a, const EpisodeInfo* b) {
            if (a->rated != b->rated) return a->rated;
            if (a->rating != b->rating) return a->rating > b->rating;
            return a->episode->VoteCount > b->episode->VoteCount;
        });
    } else if (order == EpisodeOrder::Votes) {
        std::stable_sort(sorted.begin(), sorted.end(), [](const EpisodeInfo* a, const EpisodeInfo* b) {
            return a->episode->VoteCount > b->episode->VoteCount;
        });
    }
    nlohmann::json rows = nlohmann::json::array();
    for (const EpisodeInfo* info : sorted) {
        nlohmann::json& row = rows.emplace_back(nlohmann::json::object());
        row["ref"] = info->ref;
        row["code"] = info->code;
        row["name"] = info->episode->Name.empty() ? std::string("(untitled)") : info->episode->Name;
        row["url"] = info->url;
        row["date"] = info->when;
        row["r"] = info->rating_text;
        row["c"] = info->rated ? ColorClass(info->rating) : std::string();
        row["votes"] = info->rated ? FormatCount(info->episode->VoteCount) : std::string();
        row["plot"] = info->plot;
        row["good"] = info->rated && options.good && info->rating >= *options.good;
    }
    return rows;
}

}  // namespace showdial::showview::detail
