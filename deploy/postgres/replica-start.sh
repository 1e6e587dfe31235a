#!/bin/sh
# The replica's entry point: on first start, copy the primary with pg_basebackup -R (which makes
# it a hot standby that streams from the primary); then run PostgreSQL as the image does.
set -eu
if [ ! -s "$PGDATA/PG_VERSION" ]; then
    until pg_isready -h db-primary -p 5432 -q; do sleep 1; done
    export PGPASSWORD="$REPLICATION_PASSWORD"
    pg_basebackup -h db-primary -p 5432 -U replicator -D "$PGDATA" -R -X stream -c fast
    unset PGPASSWORD
    chmod 0700 "$PGDATA"
fi
exec postgres -c hot_standby=on
