// The refresh's SQL: see store.hpp.
#include "internal/refresh/store.hpp"

#include <charconv>
#include <cstdio>

#include "platform/pg/result.hpp"
#include "platform/pg/tx.hpp"

namespace showdial::refresh {

// Two keys, the first spelling "rfsh", so the lock is apart from the first sight's create lock
// and from single-key locks such as the migration runner's.
const std::string_view kTryLockShowForRefresh = "select pg_try_advisory_lock(1919316840, hashtext($1))";
// The two keys must hash exactly as in the try-lock statement, and it must run on the connection
// that took the lock, since a session-level lock belongs to its session.
const std::string_view kUnlockShowForRefresh = "select pg_advisory_unlock(1919316840, hashtext($1))";

// The age is judged wholly by the database clock, so this process's clock plays no part. The age
// limit arrives as whole microseconds and is scaled into an interval: 3600000000 means one hour. A
// row exactly that old already counts as stale.
const std::string_view kShowIsStale = R"SQL(-- name: ShowIsStale :one
select updated_at <= localtimestamp - $2::bigint * interval '1 microsecond' from tv_show where id = $1)SQL";

// The row lock makes a second replacement of the same show wait here until the first commits or
// rolls back, so their deletes and inserts cannot interleave.
const std::string_view kLockShowRow = "select id from tv_show where id = $1 for update";

const std::string_view kDeleteShowEpisodes = "delete from episodes where tv_show_id = $1";

// unnest zips the nine arrays by position and pads a shorter one with NULLs, so each must hold one
// element per episode. The ordinality column keeps the rows in the order given. Empty arrays yield
// no rows, and an empty title id is stored as NULL.
const std::string_view kInsertShowEpisodes = R"SQL(-- name: InsertShowEpisodes :exec
insert into episodes (tv_show_id, season, episode, released, name, plot, avg_rating, vote_count, air_year, tt_imdb)
select $1, e.season, e.episode, e.released, e.name, e.plot, e.avg_rating, e.vote_count, e.air_year,
       nullif(e.tt_imdb, '')
from unnest($2::int[], $3::int[], $4::date[], $5::text[], $6::text[], $7::real[], $8::int[], $9::int[], $10::text[])
     with ordinality as e(season, episode, released, name, plot, avg_rating, vote_count, air_year, tt_imdb, n)
order by e.n)SQL";

// An empty source becomes NULL, while an empty title leaves the stored name as it was.
const std::string_view kMarkShowRefreshed = R"SQL(-- name: MarkShowRefreshed :exec
update tv_show set updated_at = now(), source = nullif($2, ''), name = coalesce(nullif($3, ''), name)
where id = $1)SQL";

const std::string_view kDatabaseNow = "select localtimestamp";

namespace {

using platform::pg::Conn;
using platform::pg::Context;

// Each call starts a new 30-second budget, so a caller that needs one deadline over several
// statements must keep the returned context.
Context Ctx() { return Context::WithTimeout(std::chrono::seconds(30)); }

// ArrayText builds the text form of a one-dimensional array, element by element.
class ArrayText {
public:
    void Null() { Sep(), out_ += "NULL"; }
    void Number(std::int64_t v) { Sep(), out_ += std::to_string(v); }
    // to_chars writes the shortest digits that read back as the same float and ignores the locale,
    // so the decimal mark is always a point, as the array syntax needs.
    void Real(float v) {
        Sep();
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, ec == std::errc() ? end : buf);
    }
    // Each text is quoted, so commas, braces, empty strings and the word NULL stay plain data.
    // Quotes and backslashes get a backslash: a"b becomes "a\"b".
    void Text(std::string_view v) {
        Sep();
        out_.push_back('"');
        for (char c : v) {
            if (c == '"' || c == '\\') out_.push_back('\\');
            out_.push_back(c);
        }
        out_.push_back('"');
    }
    std::string Done() { return out_ + "}"; }

private:
    void Sep() {
        // The opening brace alone has length 1, so the first element gets no comma before it.
        if (out_.size() > 1) out_.push_back(',');
    }
    std::string out_ = "{";
};

platform::Status Discard(platform::Result<platform::pg::CommandTag> r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace

// PostgreSQL lets one session take the same advisory lock repeatedly, so each true result needs
// its own Unlock on this connection.
platform::Result<bool> TryLock(Conn& conn, std::string_view ttid) {
    bool got = false;
    if (auto st = conn.QueryRow(Ctx(), kTryLockShowForRefresh, ttid).Scan(&got); !st)
        return std::unexpected(st.error());
    return got;
}

platform::Status Unlock(Conn& conn, std::string_view ttid) {
    bool was = false;
    return conn.QueryRow(Ctx(), kUnlockShowForRefresh, ttid).Scan(&was);
}

platform::Result<bool> StillStale(Conn& conn, std::int32_t showId, std::chrono::nanoseconds after) {
    bool stale = false;
    // The cast truncates to whole microseconds, the finest step a PostgreSQL timestamp holds: 1500
    // ns becomes 1.
    const std::int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(after).count();
    auto st = conn.QueryRow(Ctx(), kShowIsStale, showId, micros).Scan(&stale);
    if (!st) {
        // A show whose row is gone has nothing to refresh, so it reads as not stale rather than as
        // an error.
        if (platform::pg::IsNoRows(st.error())) return false;
        return std::unexpected(st.error());
    }
    return stale;
}

// The arrays are built before the transaction begins, so the row lock is held only for the
// database work. Each pass of the loop appends exactly one element to every array, NULL included,
// which keeps the positions aligned for unnest.
platform::Status ReplaceEpisodes(Conn& conn, std::int32_t showId, const sources::Show& show) {
    ArrayText seasons, numbers, released, names, plots, ratings, votes, years, ids;
    for (const sources::Episode& e : show.episodes) {
        seasons.Number(e.season);
        numbers.Number(e.episode);
        if (e.released && e.released->ok()) {
            char day[16];
            std::snprintf(day, sizeof day, "%04d-%02u-%02u", static_cast<int>(e.released->year()),
                          static_cast<unsigned>(e.released->month()), static_cast<unsigned>(e.released->day()));
            released.Text(day);
        } else {
            released.Null();
        }
        names.Text(e.title);
        plots.Text(e.plot);
        ratings.Real(e.rating);
        votes.Number(e.votes);
        // An explicit air year wins over the release date's year; with neither, the column is
        // NULL. No air year and a release on 2021-03-05 gives 2021.
        if (e.airYear) {
            years.Number(*e.airYear);
        } else if (e.released && e.released->ok()) {
            years.Number(static_cast<int>(e.released->year()));
        } else {
            years.Null();
        }
        ids.Text(e.ttid);
    }
    // One context spans begin, the statements and the commit or rollback, so they share a single
    // 30 seconds.
    const Context ctx = Ctx();
    auto tx = conn.Begin(ctx);
    if (!tx) return std::unexpected(tx.error());
    auto run = [&]() -> platform::Status {
        std::int32_t id = 0;
        // A missing show ends the work here: the scan finds no row, and the error leads to the
        // rollback before anything is deleted.
        if (auto st = (*tx)->QueryRow(ctx, kLockShowRow, showId).Scan(&id); !st) return st;
        if (auto st = Discard((*tx)->Exec(ctx, kDeleteShowEpisodes, showId)); !st) return st;
        if (auto st = Discard((*tx)->Exec(ctx, kInsertShowEpisodes, showId, seasons.Done(), numbers.Done(),
                                          released.Done(), names.Done(), plots.Done(), ratings.Done(), votes.Done(),
                                          years.Done(), ids.Done()));
            !st) {
            return st;
        }
        return Discard((*tx)->Exec(ctx, kMarkShowRefreshed, showId, show.source, show.title));
    };
    if (auto st = run(); !st) {
        auto rb = (*tx)->Rollback(ctx);
        if (!rb)
            return std::unexpected(
                platform::Retext(st.error(), "tx err: " + st.error().message + ", rb err: " + rb.error().message));
        return st;
    }
    return (*tx)->Commit(ctx);
}

platform::Result<platform::pg::DbTimestamp> DatabaseNow(platform::pg::DBTX& db) {
    platform::pg::DbTimestamp now;
    if (auto st = db.QueryRow(Ctx(), kDatabaseNow).Scan(&now); !st) return std::unexpected(st.error());
    return now;
}

}  // namespace showdial::refresh
