CREATE TABLE IF NOT EXISTS tv_show (
    id serial unique primary key,
    "name" varchar not null,
    tt_imdb varchar not null,
    popularity int not null default 0,
    created_at timestamp not null default (now()),
    updated_at timestamp not null default (now())
);

CREATE INDEX IF NOT EXISTS idx_tv_show_name ON tv_show ("name");

CREATE INDEX IF NOT EXISTS idx_tv_show_tt_imdb ON tv_show (tt_imdb);

CREATE INDEX IF NOT EXISTS idx_tv_show_updated_at ON tv_show (updated_at);

CREATE TABLE IF NOT EXISTS episodes (
    id serial unique primary key,
    tv_show_id integer not null,
    season integer not null,
    episode integer not null,
    released date,
    "name" varchar not null,
    plot text not null default '',
    avg_rating real not null default 0,
    vote_count int not null default 0,
    FOREIGN KEY (tv_show_id) REFERENCES tv_show (id)
);
