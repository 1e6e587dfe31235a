-- What a show is beyond its episodes, as the source that filled it knows: the years it ran (no
-- end year while it runs), its genres (comma-separated, as the daily files write them) and the
-- series' own rating and vote count. NULL where the source did not say.
ALTER TABLE tv_show ADD COLUMN IF NOT EXISTS start_year integer;

ALTER TABLE tv_show ADD COLUMN IF NOT EXISTS end_year integer;

ALTER TABLE tv_show ADD COLUMN IF NOT EXISTS genres varchar;

ALTER TABLE tv_show ADD COLUMN IF NOT EXISTS series_rating real;

ALTER TABLE tv_show ADD COLUMN IF NOT EXISTS series_votes bigint;
