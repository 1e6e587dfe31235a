// The import's statement over the stored shows: see stored_update.hpp.
#include "internal/show/stored_update.hpp"

#include "internal/show/detail/episode_insert.hpp"
#include "internal/show/rows.hpp"

namespace showdial::show {
namespace {

// The episodes of the new tables that a stored show lacks, as the rows of the one episode insert.
constexpr std::string_view kLackedEpisodes = R"sql((
    SELECT s.id AS tv_show_id, i.season, i.episode, NULL::date AS released,
           COALESCE(i.title, 'Episode ' || i.episode) AS name, ''::text AS plot,
           COALESCE(i.rating, 0) AS avg_rating, COALESCE(i.votes, 0) AS vote_count,
           i.start_year AS air_year, i.tconst AS tt_imdb, i.tconst AS n
    FROM tv_show s JOIN imdb_episodes i ON i.parent_tconst = s.tt_imdb
    WHERE NOT EXISTS (SELECT 1 FROM episodes e
                      WHERE e.tv_show_id = s.id
                        AND (e.tt_imdb = i.tconst OR (e.season = i.season AND e.episode = i.episode)))
) e)sql";

// One statement, so it is atomic and every part reads the same snapshot: the insert's "lacks"
// test sees the episodes as they were, which the season/number test covers for rows the update
// just gave an id. A show counts as changed when a rating or vote count moved or an episode came.
const std::string& UpdateStored() {
    static const std::string sql = std::string(R"sql(-- name: UpdateStoredShows :one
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
)sql") + detail::EpisodeInsert(kLackedEpisodes, "RETURNING tv_show_id") +
                                   R"sql(
), touched AS (
    UPDATE tv_show SET updated_at = now()
    WHERE id IN (SELECT tv_show_id FROM changed WHERE moved UNION SELECT tv_show_id FROM added)
    RETURNING id
)
SELECT (SELECT count(*) FROM changed WHERE moved), (SELECT count(*) FROM added), (SELECT count(*) FROM touched)
)sql";
    return sql;
}

}  // namespace

platform::Result<StoredUpdate> Rows::UpdateStoredShows(const Context& ctx) const {
    StoredUpdate out;
    auto scanned =
        db_.QueryRow(ctx, UpdateStored()).Scan(&out.episodesUpdated, &out.episodesAdded, &out.showsChanged);
    if (!scanned) return std::unexpected(platform::Wrap("update stored shows: ", scanned.error()));
    // One notice for every show changed, sent with the import's commit.
    if (out.showsChanged > 0) {
        if (auto st = NotifyAllShows(ctx); !st) return std::unexpected(platform::Wrap("notify shows: ", st.error()));
    }
    return out;
}

}  // namespace showdial::show
