#!/usr/bin/env bash
# The README's run command on a fresh clone, as a new user meets it.
#
#   readme_commands_test.sh SOURCE_DIR FAKESITE_BINARY
#
# Clones SOURCE_DIR at HEAD (SD_README_TEST_REV picks another revision) into a temporary
# directory with nothing beside it, so only committed files take part. There it runs
# `scripts/run --setup` (the run set of packages, a build of the server, the local cluster on a
# port of its own, .env), then spoils .env's DATASOURCE in the ways that users have met and runs
# the set-up again, which must repair it (or refuse with one line), and finally runs
# `scripts/run` itself against the bundled fake site (HTTP_PROXY, the .env.example selectors
# with http:// addresses): it must log "server started", answer "/" with 200, and crawl and store
# a show whose second request is served from the database. Everything it started is stopped at
# the end, and a watchdog stops the clone's cluster should the test itself be killed.
#
# With ccache the clone's build is served from the cache (CCACHE_BASEDIR is the clone, and the
# main build used the same relative paths); without it the clone builds the server in full.
set -euo pipefail

SRC=$(cd "$1" && pwd)
FAKESITE=$2
REV=${SD_README_TEST_REV:-HEAD}
. "$SRC/tests/support/server/port_lock.sh"

START=$(date +%s)
step() { echo "== [$(($(date +%s) - START))s] $*"; }
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
show_log() { echo "--- $1 (last 30 lines)" >&2; tail -n 30 "$1" >&2 || true; }

WORK=$(mktemp -d /tmp/showdial-readme-XXXXXX)
chmod 755 "$WORK"  # the postgres user enters the clone's .local/pg when this runs as root
CLONE=$WORK/clone
LOGS=$WORK/logs
mkdir -p "$LOGS"
DB_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export SHOWDIAL_DEV_DB_PORT=$DB_PORT

SITE_PID=""
RUN_PID=""
SETUP_PID=""
stop_cluster() {
    if [ -x "$CLONE/scripts/dev-db" ] && [ -d "$CLONE/.local/pg/data" ]; then
        (cd "$CLONE" && scripts/dev-db stop) >/dev/null 2>&1 || true
    fi
}
cleanup() {
    local status=$?
    for pid in $SETUP_PID $RUN_PID $SITE_PID; do kill "$pid" 2>/dev/null || true; done
    for pid in $SETUP_PID $RUN_PID $SITE_PID; do wait "$pid" 2>/dev/null || true; done
    stop_cluster
    if [ $status -ne 0 ] && [ -n "${SD_KEEP_E2E_DIRS:-}" ]; then
        echo "kept $WORK" >&2
    else
        rm -rf "$WORK"
    fi
    step "done (status $status)"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# A watchdog of its own session outlives a killed test (and its process group) and then stops
# the cluster, which pg_ctl started as a daemon, and removes the directory.
setsid bash -c '
    while kill -0 "$1" 2>/dev/null; do sleep 2; done
    if [ -d "$2/clone/.local/pg/data" ]; then
        (cd "$2/clone" && SHOWDIAL_DEV_DB_PORT="$3" scripts/dev-db stop) >/dev/null 2>&1 || true
    fi
    [ -n "${4:-}" ] || rm -rf "$2"
' watchdog $$ "$WORK" "$DB_PORT" "${SD_KEEP_E2E_DIRS:-}" </dev/null >/dev/null 2>&1 &

# The clone's build is its own; ccache (if any) is asked with the clone as base directory.
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=$CLONE CCACHE_NOHASHDIR=1
fi

step "clone $REV of $SRC"
SHA=$(git -C "$SRC" rev-parse --verify -q "$REV^{commit}") || fail "$SRC is not a git checkout with a revision $REV"
git -c safe.directory='*' clone -q --no-checkout "$SRC" "$CLONE"
git -C "$CLONE" -c advice.detachedHead=false checkout -q "$SHA"
[ -z "$(ls -A "$CLONE/.." | grep -v -x -e clone -e logs)" ] || fail "the clone has company: $(ls -A "$CLONE/..")"

env_value() {  # NAME: the last value .env gives NAME
    awk -v name="$1" '{ sub(/\r$/, "") } /^#/ { next }
        { k = $0; sub(/=.*/, "", k); gsub(/^[ \t]+|[ \t]+$/, "", k) }
        k == name { v = substr($0, index($0, "=") + 1); gsub(/^[ \t]+|[ \t]+$/, "", v); value = v }
        END { print value }' "$CLONE/.env"
}
connects() { PGCONNECT_TIMEOUT=5 psql -X -w -q -tA -d "$1" -c 'SELECT 1' </dev/null 2>/dev/null | grep -qx 1; }
setup() {  # LOG: scripts/run --setup in the clone; returns its status
    # Whatever scripts/run leaves running dies with timeout, and timeout with this test.
    (cd "$CLONE" && exec setpriv --pdeathsig KILL timeout 2400 setpriv --pdeathsig KILL scripts/run --setup) \
        </dev/null >"$1" 2>&1 &
    SETUP_PID=$!
    local pid=$SETUP_PID
    # A run script that knows no set-up step goes on to serve: that fails at once, not at the timeout.
    while kill -0 "$pid" 2>/dev/null; do
        if grep -q -e 'INFO server started' -e 'cannot start server' "$1"; then
            kill "$pid"
            wait "$pid" 2>/dev/null || true
            echo "readme test: scripts/run --setup started the server instead of stopping after the set-up" >>"$1"
            SETUP_PID=""
            return 1
        fi
        sleep 0.2
    done
    local status=0
    wait "$pid" || status=$?
    SETUP_PID=""
    return $status
}

step "first run: scripts/run --setup (packages, build of the server, local cluster on port $DB_PORT, .env)"
setup "$LOGS/setup-1.log" || {
    show_log "$LOGS/setup-1.log"
    fail "scripts/run --setup failed on a fresh clone"
}
[ -x "$CLONE/build/showdial" ] || fail "no build/showdial after the set-up"
[ -f "$CLONE/.env" ] || fail "no .env after the set-up"
[ "$(stat -c %a "$CLONE/.env")" = 600 ] || fail ".env is readable by others: $(stat -c %a "$CLONE/.env")"
GOOD_DS=$(env_value DATASOURCE)
[[ $GOOD_DS == postgres://*"@127.0.0.1:$DB_PORT/showdial?"* ]] || fail "DATASOURCE is not the local cluster: '$GOOD_DS'"
connects "$GOOD_DS" || fail "the DATASOURCE written to .env does not connect: $GOOD_DS"
for key in DRIVERNAME MIGRATE TITLE_SELECTOR EPISODE_CARD_SELECTOR VISIT_URL; do
    [ -n "$(env_value $key)" ] || fail ".env lacks $key"
done
cp "$CLONE/.env" "$LOGS/env.good"

# put_datasource TEXT: .env with its DATASOURCE line replaced by TEXT (any lines).
put_datasource() {
    SD_TEXT=$1 awk 'BEGIN { t = ENVIRON["SD_TEXT"] } /^DATASOURCE=/ { print t; next } { print }' "$LOGS/env.good" >"$CLONE/.env"
}

step "later runs repair a .env whose DATASOURCE cannot work"
# What an older run script wrote (its progress line captured as the value, the URL below it),
# a stale password for the local cluster, the local cluster by name, and nothing at all.
repairs=(
    "DATASOURCE=dev-db: initialising a cluster in $CLONE/.local/pg/data
$GOOD_DS"
    "DATASOURCE=${GOOD_DS/\/\/postgres:*@/\/\/postgres:stale@}"
    "DATASOURCE=postgres://postgres:stale@localhost:$DB_PORT/showdial?sslmode=disable&pool_max_conns=4"
    "DATASOURCE="
    "# no DATASOURCE line"
)
i=0
for broken in "${repairs[@]}"; do
    i=$((i + 1))
    put_datasource "$broken"
    setup "$LOGS/repair-$i.log" || {
        show_log "$LOGS/repair-$i.log"
        fail "set-up with a broken DATASOURCE ($broken) failed instead of repairing it"
    }
    [ "$(env_value DATASOURCE)" = "$GOOD_DS" ] || fail "DATASOURCE not repaired from '$broken': '$(env_value DATASOURCE)'"
    [ "$(grep -c '^DATASOURCE=' "$CLONE/.env")" = 1 ] || fail "more than one DATASOURCE after repairing '$broken'"
    ! grep -q -e '^postgres://' -e 'dev-db:' "$CLONE/.env" || fail "a stray line stayed after repairing '$broken'"
    grep -q '^DRIVERNAME=postgres' "$CLONE/.env" || fail "no DRIVERNAME after repairing '$broken'"
    grep -q 'repaired .env' "$LOGS/repair-$i.log" || fail "the repair of '$broken' was not reported"
done

step "a DATASOURCE elsewhere that cannot connect stops the run with one line"
put_datasource "DATASOURCE=postgres://showdial:secret@127.0.0.1:1/showdial?sslmode=disable"
cp "$CLONE/.env" "$LOGS/env.foreign"
if setup "$LOGS/foreign.log"; then fail "set-up went on with a data source that cannot connect"; fi
cmp -s "$CLONE/.env" "$LOGS/env.foreign" || fail "a data source elsewhere was rewritten"
[ "$(grep -c '^run: ' "$LOGS/foreign.log")" -ge 1 ] && grep -q 'cannot connect' "$LOGS/foreign.log" ||
    { show_log "$LOGS/foreign.log"; fail "no clear line about the data source that cannot connect"; }
[ "$(grep -c 'cannot connect' "$LOGS/foreign.log")" = 1 ] || fail "more than one line about it"

# The fake site plays IMDb over plain HTTP, so the addresses of .env.example become http://.
sed -E 's#^((VISIT_URL|IMDB_EPISODES_URL)=)https://#\1http://#' "$LOGS/env.good" >"$CLONE/.env"
grep -q '^VISIT_URL=http://www.imdb.com/' "$CLONE/.env" || fail ".env's VISIT_URL is not the site's show address"

step "the fake site with the demo shows"
setpriv --pdeathsig KILL "$FAKESITE" --demo >"$LOGS/site.txt" 2>"$LOGS/site.log" &
SITE_PID=$!
for _ in $(seq 200); do [ -s "$LOGS/site.txt" ] && break; sleep 0.05; done
SITE_PORT=$(head -n 1 "$LOGS/site.txt")
[[ $SITE_PORT =~ ^[0-9]+$ ]] || fail "the fake site did not start: $(cat "$LOGS/site.log")"
TTID=tt9900001
grep -q "^$TTID	" "$LOGS/site.txt" || fail "the fake site does not serve $TTID"

step "waiting for port 8080 ($(sd_port_lock_file))"
exec 9>"$(sd_port_lock_file)"
flock 9
if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then fail "port 8080 is held by a process that is not a showdial e2e test"; fi

step "scripts/run"
(
    cd "$CLONE"
    # The environment is cleared whole, as the e2e tests' stack does: a setting exported in the
    # shell that runs the tests (DATASETS_EVERY, CRAWL_MAX_TIME, a proxy) must not reach the
    # server; it gets the basics, this test's own database port and build cache, and the site.
    exec env -i PATH="$PATH" HOME="$HOME" LANG="${LANG:-C.UTF-8}" ${TMPDIR:+TMPDIR="$TMPDIR"} \
        SHOWDIAL_DEV_DB_PORT="$SHOWDIAL_DEV_DB_PORT" \
        ${CCACHE_BASEDIR:+CCACHE_BASEDIR="$CCACHE_BASEDIR" CCACHE_NOHASHDIR=1} \
        HTTP_PROXY="http://127.0.0.1:$SITE_PORT" http_proxy="http://127.0.0.1:$SITE_PORT" \
        setpriv --pdeathsig KILL scripts/run
) </dev/null >"$LOGS/run.out" 2>"$LOGS/run.err" &
RUN_PID=$!
for _ in $(seq 1200); do
    grep -q 'INFO server started' "$LOGS/run.err" && (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break
    kill -0 "$RUN_PID" 2>/dev/null || { show_log "$LOGS/run.err"; fail "scripts/run ended before serving"; }
    sleep 0.1
done
grep -q 'INFO server started' "$LOGS/run.err" || { show_log "$LOGS/run.err"; fail "no \"server started\" in 120 s"; }

get() {  # PATH OUT: prints the status
    curl -s --max-time 60 -o "$2" -w '%{http_code}' "http://127.0.0.1:8080$1" || echo "no answer"
}
step "GET /"
status=$(get / "$LOGS/index.html")
[ "$status" = 200 ] || { show_log "$LOGS/run.err"; fail "GET / answered $status"; }
grep -q '<form' "$LOGS/index.html" || fail "GET / is not the front page"

step "GET /tvshow?ttid=$TTID (crawled through the fake site, then stored)"
status=$(get "/tvshow?ttid=$TTID" "$LOGS/show-1.html")
[ "$status" = 200 ] || { show_log "$LOGS/run.err"; fail "the first request for $TTID answered $status"; }
grep -q 'Harbour Lights' "$LOGS/show-1.html" || fail "the show page lacks the show's title"
sql() { PGCONNECT_TIMEOUT=5 psql -X -w -q -tA -d "$GOOD_DS" -c "$1" </dev/null; }
stored=$(sql "SELECT count(*) FROM episodes e JOIN tv_show s ON s.id = e.tv_show_id WHERE s.tt_imdb = '$TTID'")
[ "$stored" = 6 ] || fail "stored episodes of $TTID: '$stored', not 6"
before=$(sql "SELECT popularity FROM tv_show WHERE tt_imdb = '$TTID'")
status=$(get "/tvshow?ttid=$TTID" "$LOGS/show-2.html")
[ "$status" = 200 ] || fail "the second request for $TTID answered $status"
# Popularity is written behind, every POPULARITY_FLUSH (a second by default).
for _ in $(seq 50); do
    after=$(sql "SELECT popularity FROM tv_show WHERE tt_imdb = '$TTID'")
    [ "$after" = $((before + 1)) ] && break
    sleep 0.1
done
[ "$after" = $((before + 1)) ] || fail "the second request was not served as stored (popularity $before -> $after)"

step "stop"
kill "$RUN_PID"
wait "$RUN_PID" 2>/dev/null || true
RUN_PID=""
exec 9>&-
