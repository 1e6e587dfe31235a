// Best and worst episodes of a show or a season. Ties go to the episode with more votes (the
// surer rating), then to air order. The two lists never share an episode: with fewer than ten
// rated episodes each takes half of them (the best the odd one), so a show of six episodes lists
// its best three and its worst three rather than five and one again.
#include <algorithm>

#include "internal/showview/rating_scale.hpp"
#include "internal/showview/view_parts.hpp"

namespace showdial::showview::detail {
namespace {

constexpr std::size_t kListLength = 5;

nlohmann::json RankEntry(const EpisodeInfo& info, int place) {
    nlohmann::json entry = nlohmann::json::object();
    entry["place"] = std::to_string(place);
    entry["code"] = info.code;
    entry["name"] = info.episode->Name;
    entry["rating"] = info.rating_text;
    entry["votes"] = FormatCount(info.episode->VoteCount);
    entry["date"] = info.when;
    entry["plot"] = info.plot;
    entry["url"] = info.url;
    entry["ref"] = info.ref;
    entry["c"] = ColorClass(info.rating);
    return entry;
}

}  // namespace

void Rank(const std::vector<const EpisodeInfo*>& items, nlohmann::json& best, nlohmann::json& worst) {
    std::vector<const EpisodeInfo*> rated;
    for (const EpisodeInfo* info : items) {
        if (info->rated) rated.push_back(info);
    }
    std::stable_sort(rated.begin(), rated.end(), [](const EpisodeInfo* a, const EpisodeInfo* b) {
        if (a->rating != b->rating) return a->rating > b->rating;
        return a->episode->VoteCount > b->episode->VoteCount;
    });
    const std::size_t n = rated.size();
    const std::size_t best_count = std::min(kListLength, n - n / 2);
    const std::size_t worst_count = std::min(kListLength, n - best_count);
    best = nlohmann::json::array();
    worst = nlohmann::json::array();
    for (std::size_t i = 0; i < best_count; ++i) best.push_back(RankEntry(*rated[i], static_cast<int>(i) + 1));
    // The worst from the bottom; among equal ratings the one with more votes is the surer worst.
    std::vector<const EpisodeInfo*> low(rated.end() - static_cast<std::ptrdiff_t>(worst_count), rated.end());
    std::stable_sort(low.begin(), low.end(), [](const EpisodeInfo* a, const EpisodeInfo* b) {
        if (a->rating != b->rating) return a->rating < b->rating;
        return a->episode->VoteCount > b->episode->VoteCount;
    });
    for (std::size_t i = 0; i < low.size(); ++i) worst.push_back(RankEntry(*low[i], static_cast<int>(i) + 1));
}

}  // namespace showdial::showview::detail
