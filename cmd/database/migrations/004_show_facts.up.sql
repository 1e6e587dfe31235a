-- What a show is beyond its episodes, as the source that filled it knows: the years it ran (no
-- end year while it runs), its genres (comma-separated, as the daily files write them) and the
-- series' own rating and vote count. NULL where the source did not say.
ALTER TABLE tv_show ADD COLUMN IF NOT EXISTS start_year integer;

ALTER TABLE tv_show ADD COLUMN IF NOT EXISTS end_year integer;

ALTER TABLE tv_show ADD COLUMN IF NOT EXISTS genres varchar;

ALTER TABLE tv_show ADD COLUMN IF NOT EXISTS series_rating real;

ALTER TABLE tv_show ADD COLUMN IF NOT EXISTS series_votes bigint;

-- The rules every source keeps before storing, held by the database too. Rows stored before they
-- held are mended first, each kind of mending reported as a WARNING (the migration step logs it):
-- a rating outside 0–10 or not finite becomes "no rating", a negative vote count 0, a season or
-- episode number out of range 0 (unreadable), a year out of range unknown, and of an episode
-- stored more than once (by its title id, else by season and number) the first copy is kept.
DO $$
DECLARE
    n bigint;
BEGIN
    UPDATE episodes SET avg_rating = 0, vote_count = 0 WHERE NOT (avg_rating >= 0 AND avg_rating <= 10);
    GET DIAGNOSTICS n = ROW_COUNT;
    IF n > 0 THEN RAISE WARNING 'mended % episodes: a rating outside 0-10 or not finite is now no rating', n; END IF;

    UPDATE episodes SET vote_count = 0 WHERE vote_count < 0;
    GET DIAGNOSTICS n = ROW_COUNT;
    IF n > 0 THEN RAISE WARNING 'mended % episodes: a negative vote count is now 0', n; END IF;

    UPDATE episodes SET season = 0 WHERE season < 0 OR season > 10000;
    GET DIAGNOSTICS n = ROW_COUNT;
    IF n > 0 THEN RAISE WARNING 'mended % episodes: a season outside 0-10000 is now 0', n; END IF;

    UPDATE episodes SET episode = 0 WHERE episode < 0 OR episode > 100000;
    GET DIAGNOSTICS n = ROW_COUNT;
    IF n > 0 THEN RAISE WARNING 'mended % episodes: an episode number outside 0-100000 is now 0', n; END IF;

    UPDATE episodes SET air_year = NULL WHERE air_year < 1 OR air_year > 9999;
    GET DIAGNOSTICS n = ROW_COUNT;
    IF n > 0 THEN RAISE WARNING 'mended % episodes: a year outside 1-9999 is now unknown', n; END IF;

    DELETE FROM episodes e USING episodes f
    WHERE e.tv_show_id = f.tv_show_id AND e.tt_imdb = f.tt_imdb AND e.id > f.id;
    GET DIAGNOSTICS n = ROW_COUNT;
    IF n > 0 THEN RAISE WARNING 'removed % repeated episodes (the same title id in one show)', n; END IF;

    DELETE FROM episodes e USING episodes f
    WHERE e.tv_show_id = f.tv_show_id AND e.season = f.season AND e.episode = f.episode AND e.episode > 0
      AND e.tt_imdb IS NULL AND f.tt_imdb IS NULL AND e.id > f.id;
    GET DIAGNOSTICS n = ROW_COUNT;
    IF n > 0 THEN RAISE WARNING 'removed % repeated episodes (the same season and number in one show)', n; END IF;
END $$;

ALTER TABLE episodes DROP CONSTRAINT IF EXISTS episodes_rating_range;
ALTER TABLE episodes ADD CONSTRAINT episodes_rating_range CHECK (avg_rating >= 0 AND avg_rating <= 10);

ALTER TABLE episodes DROP CONSTRAINT IF EXISTS episodes_votes_range;
ALTER TABLE episodes ADD CONSTRAINT episodes_votes_range CHECK (vote_count >= 0);

ALTER TABLE episodes DROP CONSTRAINT IF EXISTS episodes_season_range;
ALTER TABLE episodes ADD CONSTRAINT episodes_season_range CHECK (season BETWEEN 0 AND 10000);

ALTER TABLE episodes DROP CONSTRAINT IF EXISTS episodes_number_range;
ALTER TABLE episodes ADD CONSTRAINT episodes_number_range CHECK (episode BETWEEN 0 AND 100000);

ALTER TABLE episodes DROP CONSTRAINT IF EXISTS episodes_year_range;
ALTER TABLE episodes ADD CONSTRAINT episodes_year_range CHECK (air_year BETWEEN 1 AND 9999);

ALTER TABLE tv_show DROP CONSTRAINT IF EXISTS tv_show_facts_range;
ALTER TABLE tv_show ADD CONSTRAINT tv_show_facts_range CHECK (
    (series_rating IS NULL OR (series_rating >= 0 AND series_rating <= 10))
    AND (series_votes IS NULL OR series_votes BETWEEN 0 AND 9007199254740992)
    AND (start_year IS NULL OR start_year BETWEEN 1 AND 9999)
    AND (end_year IS NULL OR end_year BETWEEN 1 AND 9999));

-- Each episode once: by its own title id where known, else by season and number where the number
-- was read (episode 0, "number unreadable", may repeat).
CREATE UNIQUE INDEX IF NOT EXISTS idx_episodes_unique_tt_imdb ON episodes (tv_show_id, tt_imdb)
    WHERE tt_imdb IS NOT NULL;

CREATE UNIQUE INDEX IF NOT EXISTS idx_episodes_unique_number ON episodes (tv_show_id, season, episode)
    WHERE episode > 0 AND tt_imdb IS NULL;
