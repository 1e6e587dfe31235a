#include "internal/datasets/stored_update.hpp"

namespace showdial::datasets {
namespace {

// One statement, so it is atomic and every part reads the same snapshot: the insert's "lacks"
// test sees the episodes as they were, which the season/number test covers for rows the update
// just gave an id. A show counts as changed when a rating or vote count moved or an episode came.
constexpr const char* kUpdateStored = R"sql(
WITH matched AS (
    SELECT e.id, e.tv_show_id, i.tconst, i.rating, i.votes,
           (e.avg_rating <> i.rating OR e.vote_count <> i.votes) AS moved
    FROM episodes e JOIN imdb_episodes i ON i.tconst = e.tt_imdb
    WHERE i.rating IS NOT NULL
    UNION ALL
    SELECT e.id, e.tv_show_id, i.tconst, i.rating, i.votes,
           (e.avg_rating <> i.rating OR e.vote_count <> i.votes) AS moved
    FROM episodes e
    JOIN tv_show s ON s.id = e.tv_show_id
    JOIN imdb_episodes i ON i.parent_tconst = s.tt_imdb AND i.season = e.season AND i.episode = e.episode
    WHERE e.tt_imdb IS NULL AND i.rating IS NOT NULL
), changed AS (
    UPDATE episodes e SET avg_rating = m.rating, vote_count = m.votes, tt_imdb = m.tconst
    FROM matched m
    WHERE e.id = m.id AND (m.moved OR e.tt_imdb IS NULL)
    RETURNING e.tv_show_id, m.moved
), added AS (
    INSERT INTO episodes (tv_show_id, season, episode, released, "name", plot, avg_rating, vote_count, air_year, tt_imdb)
    SELECT s.id, i.season, i.episode, NULL, COALESCE(i.title, 'Episode ' || i.episode), '',
           COALESCE(i.rating, 0), COALESCE(i.votes, 0), i.start_year, i.tconst
    FROM tv_show s JOIN imdb_episodes i ON i.parent_tconst = s.tt_imdb
    WHERE NOT EXISTS (SELECT 1 FROM episodes e
                      WHERE e.tv_show_id = s.id
                        AND (e.tt_imdb = i.tconst OR (e.season = i.season AND e.episode = i.episode)))
    RETURNING tv_show_id
), touched AS (
    UPDATE tv_show SET updated_at = now()
    WHERE id IN (SELECT tv_show_id FROM changed WHERE moved UNION SELECT tv_show_id FROM added)
    RETURNING id
)
SELECT (SELECT count(*) FROM changed WHERE moved), (SELECT count(*) FROM added), (SELECT count(*) FROM touched)
)sql";

}  // namespace

platform::Result<StoredUpdate> UpdateStoredShows(platform::pg::Conn& conn) {
    StoredUpdate out;
    auto scanned = conn.QueryRow(platform::pg::Context::Background(), kUpdateStored)
                       .Scan(&out.episodesUpdated, &out.episodesAdded, &out.showsChanged);
    if (!scanned) return std::unexpected(platform::Wrap("update stored shows: ", scanned.error()));
    return out;
}

}  // namespace showdial::datasets
