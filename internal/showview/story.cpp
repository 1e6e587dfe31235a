// The show's story in one line, in words computed from its seasons' averages: the best and the
// lowest season, and the longest run of seasons at the end (or from the start) in which each
// averaged below (or above) the one before, when it spans at least three seasons. A show of one
// season names its best episode instead. Episodes without a season are left out of the story.
#include <optional>

#include "internal/showview/view_parts.hpp"

namespace showdial::showview::detail {
namespace {

struct Average {
    std::int32_t season;
    double mean;
};

std::string Figure(double mean) { return FormatFixed(mean, 1); }

// The run of falling (or rising) averages that ends at the last season, as its first season's
// place in `avgs`; nothing when it spans fewer than three seasons.
std::optional<std::size_t> RunToEnd(const std::vector<Average>& avgs, bool falling) {
    if (avgs.size() < 3) return std::nullopt;
    std::size_t start = avgs.size() - 1;
    while (start > 0 && (falling ? avgs[start].mean < avgs[start - 1].mean : avgs[start].mean > avgs[start - 1].mean)) {
        --start;
    }
    if (avgs.size() - start < 3) return std::nullopt;
    return start;
}

}  // namespace

std::string StoryLine(const std::vector<SeasonRun>& seasons, const std::vector<EpisodeInfo>& ordered) {
    std::vector<Average> avgs;
    for (const SeasonRun& run : seasons) {
        double mean = 0;
        if (run.season > 0 && MeanRating(run.episodes, mean)) avgs.push_back({run.season, mean});
    }
    if (avgs.size() < 2) {
        const EpisodeInfo* best = nullptr;
        for (const EpisodeInfo& info : ordered) {
            if (info.rated && (best == nullptr || info.rating > best->rating)) best = &info;
        }
        if (best == nullptr) return "";
        return "Best episode: " + best->code + " “" + best->episode->Name + "” (" + best->rating_text + ").";
    }
    const Average* best = &avgs.front();
    const Average* low = &avgs.front();
    for (const Average& a : avgs) {
        if (a.mean > best->mean) best = &a;
        if (a.mean < low->mean) low = &a;
    }
    std::string line = "Best season: " + std::to_string(best->season) + " (" + Figure(best->mean) + "). Lowest: " +
                       std::to_string(low->season) + " (" + Figure(low->mean) + ").";
    if (const auto fall = RunToEnd(avgs, true)) {
        line += " After season " + std::to_string(avgs[*fall].season) + " every season averaged below the one before.";
    } else if (const auto rise = RunToEnd(avgs, false)) {
        line += " From season " + std::to_string(avgs[*rise].season) + " on every season averaged above the one before.";
    } else if (best->mean - low->mean < 0.3) {
        line += " Every season averaged within 0.3 of the others.";
    }
    return line;
}

}  // namespace showdial::showview::detail
