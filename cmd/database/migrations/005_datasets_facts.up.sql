-- The series' genres as the daily files write them (comma-separated), beside the years, rating
-- and vote count imdb_series already keeps. The importer builds its tables with the column; this
-- gives it to a table imported before.
ALTER TABLE imdb_series ADD COLUMN IF NOT EXISTS genres varchar;

-- The show's own facts, which each import keeps current for the stored shows. The show's facts
-- migration adds the same columns; whichever runs first adds them, the other finds them there.
ALTER TABLE tv_show ADD COLUMN IF NOT EXISTS start_year integer;

ALTER TABLE tv_show ADD COLUMN IF NOT EXISTS end_year integer;

ALTER TABLE tv_show ADD COLUMN IF NOT EXISTS genres varchar;

ALTER TABLE tv_show ADD COLUMN IF NOT EXISTS series_rating real;

ALTER TABLE tv_show ADD COLUMN IF NOT EXISTS series_votes bigint;
