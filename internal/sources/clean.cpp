/*
 * Brings a fetched show within the accepted limits and removes repeated episodes, changing it in
 * place. CleanShow first checks the show's own facts, then passes each episode through
 * CleanEpisode before comparing it with those already kept, so repeats are judged on cleaned
 * numbers.
 */
#include "internal/sources/clean.hpp"

#include <set>
#include <utility>

#include "internal/sources/limits.hpp"
#include "platform/log/log.hpp"

namespace showdial::sources {
namespace {

namespace log = platform::log;

std::string EpisodeName(const Episode& e) {
    return "S" + std::to_string(e.season) + ".E" + (e.episode > 0 ? std::to_string(e.episode) : std::string("?"));
}

void CleanEpisode(Episode& e, std::string_view ttid) {
    if (!SeasonNumber(e.season)) e.season = 0;
    if (!EpisodeNumber(e.episode)) e.episode = 0;
    if (!ValidRating(e.rating)) {
        log::Error("invalid rating, stored as no rating",
                   {{"ttid", std::string(ttid)}, {"episode", EpisodeName(e)}, {"value", e.rating}});
        // Votes go with the rating, since a count without a rating means nothing.
        e.rating = 0;
        e.votes = 0;
    }
    if (e.votes < 0) e.votes = 0;
    if (e.airYear && !Year(*e.airYear)) e.airYear.reset();
    if (e.released && !Year(static_cast<int>(e.released->year()))) e.released.reset();
}

void CleanFacts(Show& show, std::string_view ttid) {
    if (show.startYear && !Year(*show.startYear)) show.startYear.reset();
    // An end year needs a valid start that is not later: 2010 to 2008 loses its end, 2010 to 2010
    // keeps it. The start must be checked first.
    if (show.endYear && (!Year(*show.endYear) || !show.startYear || *show.endYear < *show.startYear)) {
        show.endYear.reset();
    }
    if (show.seriesRating && !ValidRating(*show.seriesRating)) {
        log::Error("invalid rating, stored as no rating",
                   {{"ttid", std::string(ttid)}, {"episode", "series"}, {"value", *show.seriesRating}});
        show.seriesRating.reset();
    }
    if (show.seriesVotes && !ValidVotes(*show.seriesVotes)) show.seriesVotes.reset();
}

}  // namespace

void CleanShow(Show& show, std::string_view ttid) {
    CleanFacts(show, ttid);
    std::set<std::string> ids;
    std::set<std::pair<std::int32_t, std::int32_t>> numbers;
    log::Value::List repeats;
    std::vector<Episode> kept;
    kept.reserve(show.episodes.size());
    for (Episode& e : show.episodes) {
        CleanEpisode(e, ttid);
        // Ids and numbers are kept in separate sets, so an episode with an id never matches one
        // without.
        const bool first =
            !e.ttid.empty() ? ids.insert(e.ttid).second : e.episode == 0 || numbers.emplace(e.season, e.episode).second;
        if (!first) {
            repeats.push_back(e.ttid.empty() ? EpisodeName(e) : EpisodeName(e) + " " + e.ttid);
            continue;
        }
        kept.push_back(std::move(e));
    }
    if (!repeats.empty()) {
        // The braced list is evaluated left to right, so the count is read before the list is
        // moved away.
        log::Warn("episodes listed more than once, kept the first",
                  {{"ttid", std::string(ttid)}, {"count", repeats.size()}, {"repeats", std::move(repeats)}});
    }
    show.episodes = std::move(kept);
}

}  // namespace showdial::sources
