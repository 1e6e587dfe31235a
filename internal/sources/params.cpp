/*
 * Copies a source's episode into insert parameters, leaving TvShowID at its default of 0.
 */
#include "internal/sources/params.hpp"

namespace showdial::sources {

sqlc::CreateEpisodesParams ToEpisodeParams(const Episode& e) {
    sqlc::CreateEpisodesParams p;
    p.Season = e.season;
    p.Episode = e.episode;
    // Without a date Released keeps its default, whose Valid is unset; that is what becomes NULL.
    if (e.released) {
        p.Released.Time =
            std::chrono::time_point_cast<platform::pg::TimePoint::duration>(std::chrono::sys_days(*e.released));
        p.Released.Infinity = platform::pg::kFinite;
        p.Released.Valid = true;
    }
    p.Name = e.title;
    p.Plot = e.plot;
    p.AvgRating = e.rating;
    p.VoteCount = e.votes;
    p.AirYear = e.airYear;
    p.TtImdb = e.ttid;
    return p;
}

}  // namespace showdial::sources
