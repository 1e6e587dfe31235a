-- The tables filled from the official daily files. The importer loads fresh copies under other
-- names and renames them over these in one transaction, so the names below always hold the last
-- complete import (empty until the first one). Only series and mini-series are kept, their
-- episodes, and those titles' ratings. Ids compare bytewise (COLLATE "C"), which makes building
-- their keys several times faster; equality is unchanged.
CREATE EXTENSION IF NOT EXISTS pg_trgm;

CREATE EXTENSION IF NOT EXISTS unaccent;

CREATE TABLE IF NOT EXISTS imdb_series (
    tconst varchar COLLATE "C" PRIMARY KEY,
    title varchar NOT NULL,
    title_type varchar NOT NULL,
    start_year int,
    end_year int,
    rating real,
    votes int,
    search_title text NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_imdb_series_search_title ON imdb_series USING gin (search_title gin_trgm_ops);

CREATE TABLE IF NOT EXISTS imdb_episodes (
    tconst varchar COLLATE "C" PRIMARY KEY,
    parent_tconst varchar COLLATE "C" NOT NULL,
    season int NOT NULL,
    episode int NOT NULL,
    title varchar,
    start_year int,
    rating real,
    votes int
);

CREATE INDEX IF NOT EXISTS idx_imdb_episodes_parent ON imdb_episodes (parent_tconst, season, episode);

-- One row per downloaded file: the validators of the copy last imported, for a conditional
-- download next time (for a local folder, the file's size and modification time).
CREATE TABLE IF NOT EXISTS datasets_files (
    name varchar PRIMARY KEY,
    etag varchar,
    last_modified varchar,
    imported_at timestamptz
);
