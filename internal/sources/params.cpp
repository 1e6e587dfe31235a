/*
 * Turns what a source found into insert parameters for the query layer, one field-by-field copy
 * per record, with no I/O and no failure path.
 */
#include "internal/sources/params.hpp"

namespace showdial::sources {

// TvShowID keeps its default 0 here, and Queries::CreateEpisodes sends whatever it then holds as
// $1.
sqlc::CreateEpisodesParams ToEpisodeParams(const Episode& e) {
    sqlc::CreateEpisodesParams p;
    p.Season = e.season;
    p.Episode = e.episode;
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

std::string JoinGenres(const std::vector<std::string>& genres) {
    std::string out;
    for (const std::string& g : genres) {
        if (g.empty()) continue;
        // The comma depends on what was already written, not on the position, so {"", "Crime", "",
        // "Drama"} gives "Crime,Drama".
        if (!out.empty()) out.push_back(',');
        out += g;
    }
    return out;
}

sqlc::CreateTVShowParams ToTvShowParams(const Show& show, std::string_view ttid) {
    sqlc::CreateTVShowParams p;
    p.Name = show.title;
    p.TtImdb = std::string(ttid);
    p.Source = show.source;
    p.StartYear = show.startYear;
    p.EndYear = show.endYear;
    p.Genres = JoinGenres(show.genres);
    p.SeriesRating = show.seriesRating;
    p.SeriesVotes = show.seriesVotes;
    return p;
}

}  // namespace showdial::sources
