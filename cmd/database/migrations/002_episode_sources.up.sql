-- Where a stored show came from, and what the newer episode sources know beyond a page's card:
-- the year of an episode whose full air date is unknown, and the episode's own title id.
ALTER TABLE tv_show ADD COLUMN IF NOT EXISTS source varchar;

ALTER TABLE episodes ADD COLUMN IF NOT EXISTS air_year integer;

ALTER TABLE episodes ADD COLUMN IF NOT EXISTS tt_imdb varchar;

CREATE INDEX IF NOT EXISTS idx_episodes_tv_show_id ON episodes (tv_show_id);
