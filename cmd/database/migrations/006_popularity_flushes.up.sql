-- The popularity each instance writes behind, one row per running instance: the sequence number of
-- the last batch of increments it applied. A batch whose outcome is unknown (the connection broke
-- around its commit) is sent again with the same number, and the claim below lets it in once.
CREATE TABLE IF NOT EXISTS popularity_flushes (
    instance text PRIMARY KEY,
    seq bigint NOT NULL,
    flushed_at timestamp NOT NULL DEFAULT (now())
);
