// The import's steps: lock, decide whether anything changed, read, load, index, swap, update the
// stored shows.
#include "internal/datasets/importer.hpp"

#include <poll.h>
#include <sys/stat.h>

#include <array>
#include <utility>

#include "internal/datasets/copy_in.hpp"
#include "internal/datasets/ids.hpp"
#include "internal/datasets/load.hpp"
#include "internal/show/rows.hpp"
#include "platform/pg/conn.hpp"
#include "platform/pg/context.hpp"
#include "platform/pg/dbtx.hpp"
#include "platform/pg/errors.hpp"
#include "platform/pg/pool.hpp"
#include "platform/pg/result.hpp"
#include "platform/pg/tx.hpp"
#include "platform/pg/types.hpp"

namespace showdial::datasets {
namespace {

using platform::pg::Conn;
using platform::pg::Context;

constexpr std::array<const char*, 3> kFiles = {kBasicsFile, kEpisodesFile, kRatingsFile};

// Leftovers of an import that was killed are dropped before a new one starts.
constexpr const char* kDropStaging = R"sql(
DROP TABLE IF EXISTS imdb_series_raw_staging;
DROP TABLE IF EXISTS imdb_episodes_raw_staging;
DROP TABLE IF EXISTS imdb_titles_staging;
DROP TABLE IF EXISTS imdb_series_staging;
DROP TABLE IF EXISTS imdb_episodes_staging;
)sql";

constexpr const char* kDropRaw = R"sql(
DROP TABLE IF EXISTS imdb_series_raw_staging;
DROP TABLE IF EXISTS imdb_episodes_raw_staging;
DROP TABLE IF EXISTS imdb_titles_staging;
)sql";

// The raw tables hold the rows as the files gave them (unlogged: they live for one import); the
// staging tables are the next live ones. Ids compare bytewise (COLLATE "C"): sorting them for the
// keys is then several times faster than under a language's collation, and equality is the same.
constexpr const char* kCreateStaging = R"sql(
CREATE UNLOGGED TABLE imdb_series_raw_staging (
    tconst varchar COLLATE "C" NOT NULL, title varchar NOT NULL, title_type varchar NOT NULL,
    start_year int, end_year int, genres varchar, rating real, votes int);
CREATE UNLOGGED TABLE imdb_episodes_raw_staging (
    tconst varchar COLLATE "C" NOT NULL, parent_tconst varchar COLLATE "C" NOT NULL, season int NOT NULL,
    episode int NOT NULL, rating real, votes int);
CREATE UNLOGGED TABLE imdb_titles_staging (tconst varchar COLLATE "C" NOT NULL, title varchar, start_year int);
CREATE TABLE imdb_series_staging (
    tconst varchar COLLATE "C" NOT NULL, title varchar NOT NULL, title_type varchar NOT NULL,
    start_year int, end_year int, rating real, votes int, search_title text NOT NULL, genres varchar);
CREATE TABLE imdb_episodes_staging (
    tconst varchar COLLATE "C" NOT NULL, parent_tconst varchar COLLATE "C" NOT NULL, season int NOT NULL, episode int NOT NULL,
    title varchar, start_year int, rating real, votes int);
)sql";

// The searchable form of a title is computed by the server, so search and import agree on it.
// Of a repeated series id one row stands.
constexpr const char* kFillSeries = R"sql(
INSERT INTO imdb_series_staging (tconst, title, title_type, start_year, end_year, rating, votes, search_title, genres)
SELECT DISTINCT ON (tconst) tconst, title, title_type, start_year, end_year, rating, votes, lower(unaccent(title)), genres
FROM imdb_series_raw_staging ORDER BY tconst;
)sql";

constexpr const char* kSeriesIndexes = R"sql(
ALTER TABLE imdb_series_staging ADD CONSTRAINT imdb_series_staging_pkey PRIMARY KEY (tconst);
CREATE INDEX idx_imdb_series_staging_search_title ON imdb_series_staging USING gin (search_title gin_trgm_ops);
ANALYZE imdb_series_staging;
)sql";

// Every episode of a series meets its title here, whatever order the files were in (the raw rows
// hold each id once). A hash join over a few million rows: the memory is the server's, for this
// session only.
constexpr const char* kFillEpisodes = R"sql(
SET work_mem = '256MB';
ANALYZE imdb_episodes_raw_staging;
ANALYZE imdb_titles_staging;
ANALYZE imdb_series_raw_staging;
INSERT INTO imdb_episodes_staging (tconst, parent_tconst, season, episode, title, start_year, rating, votes)
SELECT e.tconst, e.parent_tconst, e.season, e.episode, t.title, t.start_year, e.rating, e.votes
FROM imdb_episodes_raw_staging e LEFT JOIN imdb_titles_staging t ON t.tconst = e.tconst
WHERE e.parent_tconst IN (SELECT tconst FROM imdb_series_raw_staging);
)sql";

constexpr const char* kEpisodesKey = R"sql(
ALTER TABLE imdb_episodes_staging ADD CONSTRAINT imdb_episodes_staging_pkey PRIMARY KEY (tconst);
)sql";
constexpr const char* kEpisodesParent = R"sql(
CREATE INDEX idx_imdb_episodes_staging_parent ON imdb_episodes_staging (parent_tconst, season, episode);
ANALYZE imdb_episodes_staging;
)sql";

// The counts an import reports and compares: the rows of the tables, never of the files.
constexpr const char* kStagingCounts = R"sql(
SELECT (SELECT count(*) FROM imdb_series_staging), (SELECT count(*) FROM imdb_episodes_staging),
       (SELECT count(rating) FROM imdb_series_staging) + (SELECT count(rating) FROM imdb_episodes_staging)
)sql";
constexpr const char* kLiveCounts = R"sql(
SELECT (SELECT count(*) FROM imdb_series), (SELECT count(*) FROM imdb_episodes),
       (SELECT count(rating) FROM imdb_series) + (SELECT count(rating) FROM imdb_episodes)
)sql";

constexpr const char* kRecordFile = R"sql(
INSERT INTO datasets_files (name, etag, last_modified, imported_at) VALUES ($1, $2, $3, now())
ON CONFLICT (name) DO UPDATE SET etag = EXCLUDED.etag, last_modified = EXCLUDED.last_modified,
                                 imported_at = EXCLUDED.imported_at
)sql";

void IgnoreNotice(void*, const char*) {}

platform::Result<std::unique_ptr<Conn>> Connect(const std::string& dataSource) {
    auto config = platform::pg::ParsePoolConfig(dataSource);
    if (!config) return std::unexpected(config.error());
    auto conn = Conn::Connect(Context::Background(), config->conn);
    // "table does not exist, skipping" and the like are no news to anyone reading the output.
    if (!conn) return conn;
    PQsetNoticeProcessor((*conn)->native(), IgnoreNotice, nullptr);
    if (auto s = (*conn)->ExecSimple(Context::Background(), SessionSettings()); !s) return std::unexpected(s.error());
    return conn;
}

platform::Status Exec(Conn& conn, std::string_view sql, std::string_view what) {
    platform::pg::ServerError details;
    auto done = conn.ExecSimple(Context::Background(), sql, &details);
    if (!done) return std::unexpected(platform::Wrap(std::string(what) + ": ", done.error()));
    return {};
}

// RunTogether sends each connection its statements and waits for all: the indexes of the two
// tables are built side by side, each by its own server process. While they run, tick is called
// about every second, so the progress lines go on during a long index build.
platform::Status RunTogether(std::initializer_list<std::pair<Conn*, const char*>> work,
                             const std::function<void()>& tick) {
    std::vector<PGconn*> busy;
    for (const auto& [conn, sql] : work) {
        if (PQsendQuery(conn->native(), sql) != 1) return platform::Fail("index: " + ServerMessage(conn->native()));
        busy.push_back(conn->native());
    }
    std::string err;
    while (!busy.empty()) {
        std::vector<pollfd> fds;
        for (PGconn* c : busy) fds.push_back({PQsocket(c), POLLIN, 0});
        ::poll(fds.data(), fds.size(), 1000);
        tick();
        for (auto it = busy.begin(); it != busy.end();) {
            PGconn* c = *it;
            bool finished = false;
            if (PQconsumeInput(c) != 1) {
                if (err.empty()) err = ServerMessage(c);
                finished = true;
            }
            while (!finished && !PQisBusy(c)) {
                PGresult* res = PQgetResult(c);
                if (!res) {
                    finished = true;
                    break;
                }
                if (PQresultStatus(res) != PGRES_COMMAND_OK && err.empty()) {
                    err = PQresultErrorMessage(res);
                    while (!err.empty() && err.back() == '\n') err.pop_back();
                }
                PQclear(res);
            }
            it = finished ? busy.erase(it) : it + 1;
        }
    }
    if (!err.empty()) return platform::Fail("index: " + err);
    return {};
}

platform::Result<std::array<Validators, 3>> StoredValidators(Conn& conn) {
    auto regclass = conn.QueryRow(Context::Background(), "SELECT to_regclass('datasets_files') IS NOT NULL");
    bool migrated = false;
    if (auto s = regclass.Scan(&migrated); !s) return std::unexpected(s.error());
    if (!migrated) {
        return platform::Fail("the database has no datasets tables: migrate it first (the server with MIGRATE=true)");
    }
    std::array<Validators, 3> out;
    auto rows = conn.Query(Context::Background(), "SELECT name, etag, last_modified FROM datasets_files");
    if (!rows) return std::unexpected(rows.error());
    while (rows->Next()) {
        std::string name;
        std::optional<std::string> etag, lastModified;
        if (auto s = rows->Scan(&name, &etag, &lastModified); !s) return std::unexpected(s.error());
        for (std::size_t i = 0; i < kFiles.size(); ++i) {
            if (name == kFiles[i]) out[i] = {etag.value_or(""), lastModified.value_or("")};
        }
    }
    return out;
}

// A local file's validator is its size and modification time: a copied or rewritten file
// differs in one of them.
platform::Result<Validators> LocalValidators(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return platform::Fail("stat " + path.string() + ": no such file");
    return Validators{"size=" + std::to_string(st.st_size) + " mtime=" + std::to_string(st.st_mtim.tv_sec) + "." +
                          std::to_string(st.st_mtim.tv_nsec),
                      ""};
}

// Opened are the three compressed inputs with the validators to record once they are imported.
struct Opened {
    std::array<std::unique_ptr<ByteStream>, 3> streams;
    std::array<Validators, 3> validators;
    bool unchanged = false;
};

platform::Result<Opened> OpenLocal(const std::filesystem::path& dir, const std::array<Validators, 3>& stored) {
    Opened out;
    bool same = true;
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        auto v = LocalValidators(dir / kFiles[i]);
        if (!v) return std::unexpected(v.error());
        out.validators[i] = *v;
        same = same && *v == stored[i];
    }
    if (same) {
        out.unchanged = true;
        return out;
    }
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        auto s = OpenFile(dir / kFiles[i]);
        if (!s) return std::unexpected(s.error());
        out.streams[i] = std::move(*s);
    }
    return out;
}

platform::Result<Opened> OpenRemote(const ImportOptions& options, const HttpOptions& http,
                                    const std::array<Validators, 3>& stored) {
    Opened out;
    std::array<std::optional<Download>, 3> downloads;
    bool same = true;
    std::string base = options.baseUrl;
    if (!base.empty() && base.back() != '/') base += '/';
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        auto d = Download::Open(base + kFiles[i], stored[i], http);
        if (!d) return std::unexpected(d.error());
        same = same && d->NotModified();
        downloads[i] = std::move(*d);
    }
    if (same) {
        out.unchanged = true;
        return out;
    }
    // The tables are built from all three files: one that has not changed is fetched again.
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        if (downloads[i]->NotModified()) {
            auto d = Download::Open(base + kFiles[i], Validators{}, http);
            if (!d) return std::unexpected(d.error());
            if (d->NotModified()) return platform::Fail("GET " + base + kFiles[i] + ": 304 without a condition");
            downloads[i] = std::move(*d);
        }
        out.validators[i] = downloads[i]->Received();
        out.streams[i] = downloads[i]->Body();
    }
    return out;
}

platform::Status RecordFiles(platform::pg::Tx& tx, const std::array<Validators, 3>& validators) {
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        const auto& v = validators[i];
        std::optional<std::string> etag, lastModified;
        if (!v.etag.empty()) etag = v.etag;
        if (!v.lastModified.empty()) lastModified = v.lastModified;
        auto done = tx.Exec(Context::Background(), kRecordFile, std::string_view(kFiles[i]), etag, lastModified);
        if (!done) return std::unexpected(platform::Wrap("record files: ", done.error()));
    }
    return {};
}

struct Counts {
    std::int64_t series = 0, episodes = 0, ratings = 0;
};

platform::Result<Counts> Count(Conn& conn, const char* sql) {
    Counts c;
    if (auto s = conn.QueryRow(Context::Background(), sql).Scan(&c.series, &c.episodes, &c.ratings); !s) {
        return std::unexpected(platform::Wrap("count rows: ", s.error()));
    }
    return c;
}

// Refused is an import whose tables would hold less than half of what the live ones hold.
platform::Status CheckShrink(const Counts& next, const Counts& live, bool allowShrink) {
    std::string fell;
    auto check = [&](const char* what, std::int64_t n, std::int64_t was) {
        if (n * 2 >= was) return;
        if (!fell.empty()) fell += ", ";
        fell += std::string(what) + " " + std::to_string(n) + " (was " + std::to_string(was) + ")";
    };
    check("series", next.series, live.series);
    check("episodes", next.episodes, live.episodes);
    check("ratings", next.ratings, live.ratings);
    if (fell.empty() || allowShrink) return {};
    return platform::Fail("the new tables would hold less than half of the last import: " + fell +
                          "; the import is not used (--allow-shrink imports it anyway)");
}

platform::Result<ImportReport> Import(const ImportOptions& options, Conn& control, ImportReport report) {
    auto stored = StoredValidators(control);
    if (!stored) return std::unexpected(stored.error());

    Progress progress(options.progress, options.progressEvery);
    HttpOptions http = options.http;
    http.onWait = [&progress] { progress.Tick(); };
    auto opened = options.fromDir ? OpenLocal(*options.fromDir, *stored) : OpenRemote(options, http, *stored);
    if (!opened) return std::unexpected(opened.error());
    if (opened->unchanged) {
        report.outcome = ImportOutcome::Unchanged;
        return report;
    }
    for (auto& s : opened->streams) {
        progress.Watch(s.get());
        if (auto total = s->Total()) progress.AddTotal(*total);
    }

    for (const char* sql : {kDropOld, kDropStaging}) {
        if (auto s = Exec(control, sql, "drop leftover tables"); !s) return std::unexpected(s.error());
    }
    if (auto s = Exec(control, kCreateStaging, "create staging tables"); !s) return std::unexpected(s.error());

    auto seriesConn = Connect(options.dataSource);
    if (!seriesConn) return std::unexpected(seriesConn.error());
    auto episodesConn = Connect(options.dataSource);
    if (!episodesConn) return std::unexpected(episodesConn.error());

    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    auto phase = Clock::now();
    Inputs inputs{.basics = std::move(opened->streams[0]),
                  .episodes = std::move(opened->streams[1]),
                  .ratings = std::move(opened->streams[2])};
    auto loaded = Load(std::move(inputs), (*seriesConn)->native(), (*episodesConn)->native(), progress,
                       options.allowShrink);
    if (!loaded) return std::unexpected(loaded.error());
    report.rowsRead = progress.Rows();
    if (loaded->seriesRows == 0) return platform::Fail("title.basics.tsv.gz holds no series: the import is not used");

    report.loadSeconds = since(phase);
    phase = Clock::now();
    progress.Say("read " + std::to_string(loaded->seriesRows) + " series, " + std::to_string(loaded->episodeRows) +
                 " numbered episodes and " + std::to_string(loaded->titleRows) + " of their titles; joining and indexing");
    // Sorts for the keys fit in memory and use a few parallel workers (server-side memory, for
    // these sessions only).
    for (Conn* c : {seriesConn->get(), episodesConn->get(), &control}) {
        if (auto s =
                Exec(*c, "SET maintenance_work_mem = '512MB'; SET max_parallel_maintenance_workers = 4", "settings");
            !s)
            return std::unexpected(s.error());
    }
    // The series are filled and indexed on their connection while the episodes meet their titles
    // on another; then the episodes' key and parent index are built side by side.
    const std::string seriesWork = std::string(kFillSeries) + kSeriesIndexes;
    auto tick = [&progress] { progress.Indexing(); };
    if (auto s = RunTogether({{seriesConn->get(), seriesWork.c_str()}, {episodesConn->get(), kFillEpisodes}}, tick); !s) {
        return std::unexpected(s.error());
    }
    if (auto s = RunTogether({{episodesConn->get(), kEpisodesKey}, {&control, kEpisodesParent}}, tick); !s) {
        return std::unexpected(s.error());
    }
    if (auto s = Exec(control, kDropRaw, "drop raw tables"); !s) return std::unexpected(s.error());
    auto counts = Count(control, kStagingCounts);
    if (!counts) return std::unexpected(counts.error());
    auto live = Count(control, kLiveCounts);
    if (!live) return std::unexpected(live.error());
    if (auto s = CheckShrink(*counts, *live, options.allowShrink); !s) return std::unexpected(s.error());
    report.series = counts->series;
    report.episodes = counts->episodes;
    report.ratings = counts->ratings;

    report.indexSeconds = since(phase);
    phase = Clock::now();
    auto updated = Swap(control, options.swap,
                        [&](platform::pg::Tx& tx) { return RecordFiles(tx, opened->validators); }, progress);
    if (!updated) return std::unexpected(updated.error());
    progress.Say("swapped in the new tables");
    report.stored = *updated;
    report.swapSeconds = since(phase);
    // The old tables are out of every new reader's way; dropping them waits only for readers that
    // began before the swap.
    if (auto s = Exec(control, kDropOld, "drop the old tables"); !s) {
        progress.Say("the old tables stay until the next import: " + s.error().message);
    }
    report.outcome = ImportOutcome::Imported;
    return report;
}

}  // namespace

platform::Result<ImportReport> RunImport(const ImportOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    auto control = Connect(options.dataSource);
    if (!control) return std::unexpected(control.error());
    Progress say(options.progress, options.progressEvery);
    auto locked = TakeImportLock(**control, say);
    if (!locked) return std::unexpected(locked.error());
    ImportReport report;
    if (!*locked) {
        report.outcome = ImportOutcome::Busy;
        return report;
    }
    auto result = Import(options, **control, report);
    if (!result && !(*control)->Broken()) {
        // Best effort: a failed import leaves no staging tables behind (a killed one does, until
        // the next start).
        (void)(*control)->ExecSimple(Context::Background(), kDropStaging);
    }
    // The lock goes with the connection when it closes.
    if (result) result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace showdial::datasets
