// The import's statement over the stored shows: see stored_update.hpp.
#include "internal/show/stored_update.hpp"

#include "internal/show/detail/episode_insert.hpp"
#include "internal/show/rows.hpp"

#include <utility>

namespace showdial::show {
namespace {

// The episodes of the new tables that a stored show lacks, as the rows of the one episode insert.
constexpr std::string_view kLackedEpisodes = R"sql((
    SELECT s.id AS tv_show_id, i.season, i.episode, NULL::date AS released,
           COALESCE(i.title, 'Episode ' || i.episode) AS name, ''::text AS plot,
           COALESCE(i.rating, 0) AS avg_rating, COALESCE(i.votes, 0) AS vote_count,
           i.start_year AS air_year, i.tconst AS tt_imdb, i.tconst AS n
    FROM tv_show s JOIN @episodes i ON i.parent_tconst = s.tt_imdb
    WHERE i.season BETWEEN 0 AND 10000 AND i.episode BETWEEN 0 AND 100000
      AND (i.rating IS NULL OR (i.rating >= 0 AND i.rating <= 10)) AND (i.votes IS NULL OR i.votes >= 0)
      AND (i.start_year IS NULL OR i.start_year BETWEEN 1 AND 9999)
      AND NOT EXISTS (SELECT 1 FROM episodes e
                      WHERE e.tv_show_id = s.id
                        AND (e.tt_imdb = i.tconst OR (e.season = i.season AND e.episode = i.episode)))
) e)sql";

// One statement, so it is atomic and every part reads the same snapshot: the insert's "lacks"
// test sees the episodes as they were, which the season/number test covers for rows the update
// just gave an id. A show counts as changed when a rating or vote count moved or an episode came.
// Imported values the CHECK constraints refuse are left out rather than fail the swap, and a title
// id is given only to a numbered episode and only when no episode of the show has it (the unique
// indexes hold each episode once).
std::string UpdateStoredText() {
    return std::string(R"sql(-- name: UpdateStoredShows :one
WITH matched AS (
    SELECT e.id, e.tv_show_id, i.tconst, i.rating, i.votes,
           (e.avg_rating <> i.rating OR e.vote_count <> i.votes) AS moved
    FROM episodes e JOIN @episodes i ON i.tconst = e.tt_imdb
    WHERE i.rating >= 0 AND i.rating <= 10 AND i.votes >= 0
    UNION ALL
    SELECT e.id, e.tv_show_id, i.tconst, i.rating, i.votes,
           (e.avg_rating <> i.rating OR e.vote_count <> i.votes) AS moved
    FROM episodes e
    JOIN tv_show s ON s.id = e.tv_show_id
    JOIN @episodes i ON i.parent_tconst = s.tt_imdb AND i.season = e.season AND i.episode = e.episode
    WHERE e.tt_imdb IS NULL AND e.episode > 0 AND i.rating >= 0 AND i.rating <= 10 AND i.votes >= 0
      AND NOT EXISTS (SELECT 1 FROM episodes x WHERE x.tv_show_id = e.tv_show_id AND x.tt_imdb = i.tconst)
), changed AS (
    UPDATE episodes e SET avg_rating = m.rating, vote_count = m.votes, tt_imdb = m.tconst
    FROM matched m
    WHERE e.id = m.id AND (m.moved OR e.tt_imdb IS NULL)
    RETURNING e.tv_show_id, m.moved
), added AS (
)sql") + detail::EpisodeInsert(kLackedEpisodes, "RETURNING tv_show_id") +
                                   R"sql(
), facts AS (
    -- The series' own facts as the files give them; one the files leave out stays as stored, and
    -- no end year beside a start year means the show runs again.
    SELECT s.id, coalesce(i.start_year, s.start_year) AS start_year,
           CASE WHEN i.start_year IS NULL THEN s.end_year ELSE i.end_year END AS end_year,
           coalesce(i.genres, s.genres) AS genres, coalesce(i.rating, s.series_rating) AS series_rating,
           coalesce(i.votes::bigint, s.series_votes) AS series_votes,
           (s.start_year, s.end_year, s.genres, s.series_rating, s.series_votes) IS DISTINCT FROM
               (coalesce(i.start_year, s.start_year), CASE WHEN i.start_year IS NULL THEN s.end_year ELSE i.end_year END,
                coalesce(i.genres, s.genres), coalesce(i.rating, s.series_rating),
                coalesce(i.votes::bigint, s.series_votes)) AS moved
    FROM tv_show s
    JOIN (SELECT tconst, genres,
                 CASE WHEN start_year BETWEEN 1 AND 9999 THEN start_year END AS start_year,
                 CASE WHEN end_year BETWEEN 1 AND 9999 AND end_year >= start_year THEN end_year END AS end_year,
                 CASE WHEN rating >= 0 AND rating <= 10 THEN rating END AS rating,
                 CASE WHEN votes >= 0 THEN votes END AS votes
          FROM @series) i ON i.tconst = s.tt_imdb
), touched AS (
    UPDATE tv_show t SET updated_at = now(), start_year = coalesce(f.start_year, t.start_year),
           end_year = CASE WHEN f.id IS NULL THEN t.end_year ELSE f.end_year END,
           genres = coalesce(f.genres, t.genres), series_rating = coalesce(f.series_rating, t.series_rating),
           series_votes = coalesce(f.series_votes, t.series_votes)
    FROM tv_show s LEFT JOIN facts f ON f.id = s.id
    WHERE t.id = s.id
      AND (t.id IN (SELECT tv_show_id FROM changed WHERE moved UNION SELECT tv_show_id FROM added) OR f.moved)
    RETURNING t.id, coalesce(f.moved, false) AS facts_moved
)
SELECT (SELECT count(*) FROM changed WHERE moved), (SELECT count(*) FROM added), (SELECT count(*) FROM touched),
       (SELECT count(*) FROM touched WHERE facts_moved)
)sql";
}

// The statement with the episodes table named: one of two fixed names, never outside text.
std::string Named(std::string text, std::string_view episodes, std::string_view series) {
    for (auto [mark, name] : {std::pair{std::string_view("@episodes"), episodes}, std::pair{std::string_view("@series"), series}}) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.replace(at, mark.size(), name);
    }
    return text;
}

const std::string& UpdateStored(ImportedTables tables) {
    static const std::string live = Named(UpdateStoredText(), "imdb_episodes", "imdb_series");
    static const std::string staging = Named(UpdateStoredText(), "imdb_episodes_staging", "imdb_series_staging");
    return tables == ImportedTables::Live ? live : staging;
}

}  // namespace

platform::Result<StoredUpdate> Rows::UpdateStoredShows(const Context& ctx, ImportedTables tables) const {
    StoredUpdate out;
    auto scanned =
        db_.QueryRow(ctx, UpdateStored(tables)).Scan(&out.episodesUpdated, &out.episodesAdded, &out.showsChanged, &out.factsChanged);
    if (!scanned) return std::unexpected(platform::Wrap("update stored shows: ", scanned.error()));
    // One notice for every show changed, sent with the import's commit.
    if (out.showsChanged > 0) {
        if (auto st = NotifyAllShows(ctx); !st) return std::unexpected(platform::Wrap("notify shows: ", st.error()));
    }
    return out;
}

}  // namespace showdial::show
