-- The series' genres as the daily files write them (comma-separated), beside the years, rating
-- and vote count imdb_series already keeps, so an import can give a stored show its facts. The
-- importer builds its tables with the column; this gives it to a table imported before.
ALTER TABLE imdb_series ADD COLUMN IF NOT EXISTS genres varchar;
