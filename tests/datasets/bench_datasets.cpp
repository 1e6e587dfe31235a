// bench_datasets: files of the official datasets' size and shape, imported by showdial-datasets
// (its time, rows per second and peak resident memory), then the same filtered rows loaded by
// `psql \copy` into like tables on the same server, and the title search on the imported series.
//
//   bench_datasets SHOWDIAL_DATASETS_BINARY WORK_DIR [SCALE]
//
// SCALE 1 (the default) is today's size: 12 M basics rows, 9 M episodes, 1.6 M ratings.
#include <libpq-fe.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pg/pg_harness.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Fractional seconds since t. The clock is steady, so a change of the system time during a long
// import cannot distort a figure.
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A SplitMix64 generator: the state moves on by a constant and the result is that state,
// scrambled. The sequence depends on the seed alone, so the same seed and scale give the same rows
// on each run, whatever the standard library.
struct Rng {
    std::uint64_t s;
    std::uint64_t Next() {
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must not be 0, as the remainder would be undefined; the bias of the
    // remainder is negligible for a 64-bit draw and the small ranges used here.
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }
};

// GzWriter compresses blocks on a few threads and writes them in order as gzip members (a valid
// .gz file, as gzip -c a b > c makes one), so generating a gigabyte takes seconds, not minutes.
class GzWriter {
public:
    // The threads keep a pointer to this object, so it has to stay where it is until Close has
    // joined them. They start in the body, when the members they share are already constructed.
    explicit GzWriter(const fs::path& path, int threads = 4) : out_(path, std::ios::binary) {
        for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
        writer_ = std::thread([this] { Write(); });
    }
    ~GzWriter() { Close(); }
    // The caller appends here without a lock, because the workers see a block only after Push has
    // moved it into the queue. The reference stays good across a flush: the string's content goes,
    // the member remains.
    std::string& Buffer() { return block_; }
    void MaybeFlush() {
        if (block_.size() >= kBlock) Push();
    }
    // The order matters. The last, partly filled block is queued first, then done_ lets the
    // workers drain the queue and leave. workersDone_ may be set only after they are joined:
    // earlier, the writer could find results_ empty while a block was still being compressed, and
    // would leave the file short. A second call does nothing, so the destructor may follow an
    // explicit Close.
    void Close() {
        if (closed_) return;
        closed_ = true;
        if (!block_.empty()) Push();
        {
            std::lock_guard l(mu_);
            done_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_) w.join();
        {
            std::lock_guard l(mu_);
            workersDone_ = true;
        }
        cv_.notify_all();
        writer_.join();
        out_.close();
    }

private:
    static constexpr std::size_t kBlock = 8 << 20;
    void Push() {
        std::unique_lock l(mu_);
        // Holds the generator back when compression or the disk falls behind: at most 16 blocks of
        // 8 MiB are waiting when a push goes through, which bounds the memory used. Blocks in a
        // worker's hands are not counted.
        cv_.wait(l, [&] { return jobs_.size() + results_.size() < 16; });
        // The number taken here is the block's place in the file; workers may finish in another
        // order, and Write sorts that out.
        jobs_.push_back({next_++, std::move(block_)});
        // A moved-from string has an unspecified content, so it is cleared before reuse. The
        // reserve leaves room for the row that carries a block past kBlock, since MaybeFlush looks
        // only after a row has been added.
        block_.clear();
        block_.reserve(kBlock + 4096);
        cv_.notify_all();
    }
    void Work() {
        for (;;) {
            std::pair<std::uint64_t, std::string> job;
            {
                std::unique_lock l(mu_);
                // done_ alone does not end a worker: it leaves only when the queue is empty as
                // well, so blocks queued before Close are still compressed.
                cv_.wait(l, [&] { return !jobs_.empty() || done_; });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            z_stream zs{};
            // Adding 16 to the window bits makes zlib write a gzip header and trailer. With a
            // fresh stream for each block, the result is a complete member that can be joined to
            // the others. This runs outside the lock, so that workers compress side by side.
            deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
            // deflateBound is the upper limit for this input, so the single deflate call with
            // Z_FINISH has room for the whole output; the string is then cut to the length really
            // written.
            std::string gz(deflateBound(&zs, job.second.size()) + 64, '\0');
            zs.next_in = reinterpret_cast<Bytef*>(job.second.data());
            zs.avail_in = static_cast<uInt>(job.second.size());
            zs.next_out = reinterpret_cast<Bytef*>(gz.data());
            zs.avail_out = static_cast<uInt>(gz.size());
            deflate(&zs, Z_FINISH);
            gz.resize(zs.total_out);
            deflateEnd(&zs);
            {
                std::lock_guard l(mu_);
                results_[job.first] = std::move(gz);
            }
            cv_.notify_all();
        }
    }
    // Writes the blocks by number. If block 3 is ready before block 2, it stays in results_ until
    // 2 has been written. The thread ends when the workers are gone and nothing is left.
    void Write() {
        std::uint64_t want = 0;
        for (;;) {
            std::string gz;
            {
                std::unique_lock l(mu_);
                cv_.wait(l, [&] { return results_.contains(want) || (workersDone_ && results_.empty()); });
                if (!results_.contains(want)) return;
                gz = std::move(results_[want]);
                results_.erase(want);
                ++want;
            }
            // The erased result made room, which a Push waiting at the limit needs to hear about.
            // The write itself is done without the lock.
            cv_.notify_all();
            out_.write(gz.data(), static_cast<std::streamsize>(gz.size()));
        }
    }

    std::ofstream out_;
    std::string block_;
    // Guards jobs_, results_, next_, done_ and workersDone_. block_ and closed_ belong to the
    // calling thread and are used without it.
    std::mutex mu_;
    // One condition variable serves three kinds of waiter: Push for room, the workers for jobs,
    // the writer for its next block. Hence notify_all: notify_one could wake a thread whose own
    // condition is still false.
    std::condition_variable cv_;
    std::deque<std::pair<std::uint64_t, std::string>> jobs_;
    std::map<std::uint64_t, std::string> results_;
    std::uint64_t next_ = 0;
    bool done_ = false, workersDone_ = false, closed_ = false;
    std::vector<std::thread> workers_;
    std::thread writer_;
};

// TextOrderedFile writes a file's rows in the order of the real files: ids sorted as text, so
// eight-digit ids fall between seven-digit ones (tt10000000 after tt1000000, before tt1000001).
// Rows come in number order; the seven- and eight-digit ones go to two plain files, each then in
// text order already, which Close merges into the .gz.
class TextOrderedFile {
public:
    TextOrderedFile(const fs::path& path, int threads, std::string header)
        : path_(path), threads_(threads), header_(std::move(header)) {
        for (int i = 0; i < 2; ++i) parts_[i].open(Part(i), std::ios::binary | std::ios::trunc);
    }
    std::string& Row(std::uint32_t id) { return bufs_[id >= 10'000'000 ? 1 : 0]; }
    void MaybeFlush() {
        for (int i = 0; i < 2; ++i) {
            if (bufs_[i].size() >= (1 << 20)) {
                parts_[i] << bufs_[i];
                bufs_[i].clear();
            }
        }
    }
    void Close() {
        for (int i = 0; i < 2; ++i) {
            parts_[i] << bufs_[i];
            bufs_[i].clear();
            parts_[i].close();
        }
        GzWriter gz(path_, threads_);
        gz.Buffer() += header_;
        std::ifstream in[2] = {std::ifstream(Part(0), std::ios::binary), std::ifstream(Part(1), std::ios::binary)};
        std::string line[2];
        bool has[2];
        for (int i = 0; i < 2; ++i) has[i] = static_cast<bool>(std::getline(in[i], line[i]));
        auto key = [](const std::string& l) { return std::string_view(l).substr(0, l.find('\t')); };
        while (has[0] || has[1]) {
            const int pick = !has[1] ? 0 : !has[0] ? 1 : key(line[0]) < key(line[1]) ? 0 : 1;
            gz.Buffer() += line[pick];
            gz.Buffer() += '\n';
            gz.MaybeFlush();
            has[pick] = static_cast<bool>(std::getline(in[pick], line[pick]));
        }
        gz.Close();
        for (int i = 0; i < 2; ++i) fs::remove(Part(i));
    }

private:
    fs::path Part(int i) const { return path_.string() + (i ? ".long" : ".short"); }
    fs::path path_;
    int threads_;
    std::string header_;
    std::ofstream parts_[2];
    std::string bufs_[2];
};

struct Generated {
    std::uint64_t basics = 0, episodes = 0, ratings = 0;
    std::uint64_t keptSeries = 0, keptEpisodes = 0;
    std::uint64_t untitledEpisodes = 0;     // kept episodes left without a basics row
    std::vector<std::string> seriesTitles;  // a sample, for the search
    std::vector<std::string> seriesIds;     // a sample, for the readers during a swap
};

// Generate picks with Below(10), so the list must not get shorter than ten entries.
const char* kGenres[] = {"Drama",     "Comedy", "Documentary", "Action,Crime,Drama", "Animation,Comedy", "Reality-TV",
                         "Talk-Show", "News",   "Romance",     "Adventure,Family"};

// Generate writes the three files and, in COPY text form, the rows an import keeps (for psql).
Generated Generate(const fs::path& dir, double scale) {
    Generated g;
    Rng rng{42};
    // Titles mix common words (as real titles do: "The", "Love", "Night") with a large vocabulary of
    // made-up words over the whole alphabet, so that their trigrams are as varied as real ones.
    const char* common[] = {"The",    "of",     "and",    "A",    "Love",  "Life", "Show",  "Night", "Family", "World",
                            "Story",  "House",  "New",    "Man",  "Girl",  "Time", "Day",   "Live",  "Big",    "Little",
                            "Great",  "Secret", "Dark",   "Star", "Game",  "City", "Home",  "Last",  "First",  "Kids",
                            "Club",   "School", "Wild",   "Real", "Young", "King", "Queen", "Best",  "Blue",   "Red",
                            "Murder", "Police", "Doctor", "in",   "on",    "with", "Das",   "La",    "Le",     "El"};
    std::vector<std::string> words;
    // Letters drawn by their frequency in English text, so trigrams are as many and as unevenly
    // spread as in real titles (an alternation of a few consonants and vowels gives far too few).
    const std::string letters =
        "eeeeeeeeeeeetttttttttaaaaaaaaoooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrrddddllllcccuuummmwwffggyypbbvkjxqz";
    for (int i = 0; i < 30000; ++i) {
        std::string w;
        int n = 3 + static_cast<int>(rng.Below(8));
        for (int k = 0; k < n; ++k) w += letters[rng.Below(static_cast<std::uint32_t>(letters.size()))];
        w[0] = static_cast<char>(w[0] - 32);
        words.push_back(w);
    }
    const std::uint32_t commonCount = sizeof common / sizeof common[0];
    auto title = [&](std::string& out) {
        int n = 1 + static_cast<int>(rng.Below(4));
        const bool quoted = rng.Below(100) == 0;
        if (quoted) out += '"';
        for (int k = 0; k < n; ++k) {
            if (k) out += ' ';
            out += rng.Below(10) < 3 ? common[rng.Below(commonCount)]
                                     : words[rng.Below(static_cast<std::uint32_t>(words.size()))];
        }
        if (quoted) out += '"';
    };
    const std::uint64_t rows = static_cast<std::uint64_t>(12'000'000 * scale);
    TextOrderedFile basics(dir / "title.basics.tsv.gz", 6,
                           "tconst\ttitleType\tprimaryTitle\toriginalTitle\tisAdult\tstartYear\tendYear\t"
                           "runtimeMinutes\tgenres\n"),
        episodes(dir / "title.episode.tsv.gz", 3, "tconst\tparentTconst\tseasonNumber\tepisodeNumber\n"),
        ratings(dir / "title.ratings.tsv.gz", 1, "tconst\taverageRating\tnumVotes\n");
    std::ofstream seriesCopy(dir / "series.copy"), episodesCopy(dir / "episodes.copy");
    // Ids from tt0000001 at full size (up to about tt36000000); a smaller run straddles
    // tt10000000 all the same, so its ids are of both lengths too.
    const std::uint64_t firstId = std::max<std::int64_t>(1, 10'000'000 - static_cast<std::int64_t>(rows * 3 / 2));
    std::vector<std::uint32_t> series;
    std::uint32_t runParent = 0;
    int run = 0, runSeason = 1, runNumber = 0;
    std::string name, line;
    char buf[128];
    for (std::uint64_t i = 0; i < rows; ++i) {
        const std::uint32_t id = static_cast<std::uint32_t>(firstId + i * 3 + rng.Below(3));
        const std::uint32_t roll = rng.Below(1000);
        const char* type = roll < 750   ? "tvEpisode"
                           : roll < 773 ? "tvSeries"
                           : roll < 778 ? "tvMiniSeries"
                           : roll < 838 ? "movie"
                           : roll < 900 ? "short"
                           : roll < 950 ? "video"
                           : roll < 980 ? "tvMovie"
                                        : "tvSpecial";
        const bool isEpisode = roll < 750, isSeries = roll >= 750 && roll < 778;
        name.clear();
        title(name);
        const int year = 1950 + static_cast<int>(rng.Below(76));
        std::snprintf(buf, sizeof buf, "tt%07u", id);
        const std::string tconst = buf;
        // One episode in fifty has no basics row (the files of a day are not written together):
        // a kept one is then titled "Episode N".
        const bool noBasics = isEpisode && rng.Below(50) == 0;
        std::string scratch;
        std::string& b = noBasics ? scratch : basics.Row(id);
        b += tconst;
        b += '\t';
        b += type;
        b += '\t';
        b += name;
        b += '\t';
        b += name;
        b += "\t0\t";
        b += std::to_string(year);
        b += isSeries && rng.Below(2) ? "\t" + std::to_string(year + static_cast<int>(rng.Below(10))) : "\t\\N";
        b += rng.Below(4) ? "\t" + std::to_string(20 + rng.Below(100)) : "\t\\N";
        b += '\t';
        b += kGenres[rng.Below(10)];
        b += '\n';
        basics.MaybeFlush();
        if (!noBasics) ++g.basics;

        // About 1.6 M ratings over 12 M titles, most of them for movies and series.
        const std::uint32_t rateChance = isEpisode ? 70 : isSeries ? 400 : 300;
        bool rated = rng.Below(1000) < rateChance;
        float rating = 1.0f + static_cast<float>(rng.Below(91)) / 10.0f;
        int votes = 5 + static_cast<int>(rng.Below(rng.Below(10) == 0 ? 500000 : 2000));
        if (rated) {
            std::snprintf(buf, sizeof buf, "%s\t%.1f\t%d\n", tconst.c_str(), rating, votes);
            ratings.Row(id) += buf;
            ratings.MaybeFlush();
            ++g.ratings;
        }
        std::snprintf(buf, sizeof buf, "\t%.1f\t%d\n", rating, votes);
        const std::string ratingCols = rated ? buf : "\t\\N\t\\N\n";

        if (isSeries) {
            series.push_back(id);
            if (g.seriesTitles.size() < 2000 && rng.Below(100) == 0) g.seriesTitles.push_back(name);
            if (g.seriesIds.size() < 20000 && rng.Below(10) == 0) g.seriesIds.push_back(tconst);
            seriesCopy << tconst << '\t' << name << '\t' << type << '\t' << year << "\t\\N" << ratingCols;
            ++g.keptSeries;
        }
        if (isEpisode) {
            // Runs of episodes of one show with consecutive ids, as in the real file; a new run
            // picks a recent series (a few point nowhere), and about one episode in six has no
            // season and number.
            if (series.empty() || run == 0 || rng.Below(8) == 0) {
                const bool orphan = series.empty() || rng.Below(300) == 0;
                runParent =
                    orphan
                        ? 900000000u + id
                        : series[series.size() - 1 -
                                 rng.Below(std::min<std::uint32_t>(static_cast<std::uint32_t>(series.size()), 20000))];
                runSeason = 1 + static_cast<int>(rng.Below(12));
                runNumber = 0;
                run = 1;
            }
            const bool orphan = runParent >= 900000000u;
            const std::uint32_t parent = runParent;
            const bool numbered = rng.Below(6) != 0;
            if (rng.Below(12) == 0) {
                ++runSeason;
                runNumber = 0;
            }
            const int season = runSeason, number = ++runNumber;
            std::snprintf(buf, sizeof buf, "%s\ttt%07u\t", tconst.c_str(), parent);
            std::string& e = episodes.Row(id);
            e += buf;
            e += numbered ? std::to_string(season) + "\t" + std::to_string(number) + "\n" : "\\N\t\\N\n";
            episodes.MaybeFlush();
            ++g.episodes;
            if (!orphan && numbered) {
                std::snprintf(buf, sizeof buf, "tt%07u", parent);
                episodesCopy << tconst << '\t' << buf << '\t' << season << '\t' << number << '\t';
                if (noBasics) {
                    episodesCopy << "\\N\t\\N";
                } else {
                    episodesCopy << name << '\t' << year;
                }
                episodesCopy << ratingCols;
                ++g.keptEpisodes;
                if (noBasics) ++g.untitledEpisodes;
            }
        }
    }
    basics.Close();
    episodes.Close();
    ratings.Close();
    return g;
}

// Returns what the command writes to standard output; both callers add 2>&1 to get its error text
// as well.
std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The rest of the line after the first occurrence of key, or an empty string without one, which
// atol then reads as 0. On a last line with no line end, the length is cut to what the text holds.
std::string Field(const std::string& text, const std::string& key) {
    auto at = text.find(key);
    if (at == std::string::npos) return "";
    auto end = text.find('\n', at);
    return text.substr(at + key.size(), end - at - key.size());
}

// The time includes starting psql and connecting. The command stands in double quotes in the
// shell, so it must not hold characters special there. A \copy has to be the only command of its
// -c, which is why each file gets a call of its own.
double TimedPsql(const std::string& url, const std::string& command) {
    auto start = Clock::now();
    std::string out = Capture("psql -X -q '" + url + "' -c \"" + command + "\" 2>&1");
    double s = Since(start);
    if (!out.empty()) std::fprintf(stderr, "psql: %s\n", out.c_str());
    return s;
}

// Readers ask the live tables as the server does (a show's episodes from the datasets, a title
// search) on a few connections of their own, each answer's wait recorded, until Stop.
class Readers {
public:
    Readers(const std::string& keywords, const std::vector<std::string>& ids, int threads) {
        for (int t = 0; t < threads; ++t) {
            threads_.emplace_back([this, keywords, &ids, t] { Run(keywords, ids, t); });
        }
    }
    struct Wait {
        double at;  // seconds since the readers started, when the answer was asked for
        double ms;
    };
    // Stop ends the readers and returns every wait, sorted by length.
    std::vector<Wait> Stop() {
        stop_ = true;
        for (auto& t : threads_) t.join();
        std::vector<Wait> all;
        for (auto& w : waits_) all.insert(all.end(), w.begin(), w.end());
        std::sort(all.begin(), all.end(), [](const Wait& a, const Wait& b) { return a.ms < b.ms; });
        return all;
    }
    int Errors() const { return errors_; }

private:
    void Run(const std::string& keywords, const std::vector<std::string>& ids, int t) {
        PGconn* conn = PQconnectdb(keywords.c_str());
        PQclear(PQprepare(conn, "show",
                          "SELECT s.title, e.season, e.episode, COALESCE(e.title, 'Episode ' || e.episode) "
                          "FROM imdb_series s LEFT JOIN imdb_episodes e ON e.parent_tconst = s.tconst "
                          "WHERE s.tconst = $1 ORDER BY e.season, e.episode",
                          1, nullptr));
        PQclear(PQprepare(conn, "search",
                          "SELECT tconst FROM imdb_series WHERE search_title % lower(unaccent($1)) "
                          "ORDER BY similarity(search_title, lower(unaccent($1))) DESC LIMIT 20",
                          1, nullptr));
        std::vector<Wait> mine;
        Rng rng{static_cast<std::uint64_t>(100 + t)};
        while (!stop_ && !ids.empty()) {
            const bool search = rng.Below(4) == 0;
            const std::string& id = ids[rng.Below(static_cast<std::uint32_t>(ids.size()))];
            const std::string q = search ? "house of" : id;
            const char* values[] = {q.c_str()};
            auto start = Clock::now();
            PGresult* r = PQexecPrepared(conn, search ? "search" : "show", 1, values, nullptr, nullptr, 0);
            mine.push_back({std::chrono::duration<double>(start - begun_).count(), Since(start) * 1000});
            if (PQresultStatus(r) != PGRES_TUPLES_OK) ++errors_;
            PQclear(r);
        }
        PQfinish(conn);
        std::lock_guard l(mu_);
        waits_.push_back(std::move(mine));
    }

    std::atomic<bool> stop_ = false;
    std::atomic<int> errors_ = 0;
    std::mutex mu_;
    std::vector<std::vector<Wait>> waits_;
    const Clock::time_point begun_ = Clock::now();
    std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_datasets SHOWDIAL_DATASETS_BINARY WORK_DIR [SCALE]\n");
        return 2;
    }
    const std::string binary = argv[1];
    const fs::path dir = argv[2];
    const double scale = argc > 3 ? std::atof(argv[3]) : 1.0;
    fs::create_directories(dir);

    auto t = Clock::now();
    Generated g = Generate(dir, scale);
    std::printf(
        "generated in %.1f s (scale %.2f): %llu basics rows (%.0f MB), %llu episodes (%.0f MB), %llu ratings "
        "(%.1f MB); kept: %llu series, %llu episodes\n",
        Since(t), scale, (unsigned long long)g.basics, fs::file_size(dir / "title.basics.tsv.gz") / 1e6,
        (unsigned long long)g.episodes, fs::file_size(dir / "title.episode.tsv.gz") / 1e6,
        (unsigned long long)g.ratings, fs::file_size(dir / "title.ratings.tsv.gz") / 1e6,
        (unsigned long long)g.keptSeries, (unsigned long long)g.keptEpisodes);
    std::fflush(stdout);

    auto& pg = sd::testing::PgServer::Get();
    auto db = pg.CreateDatabase();
    for (const char* file :
         {"001_rating_schema", "002_episode_sources", "003_datasets", "004_show_facts", "005_datasets_facts"}) {
        pg.ExecFile(db.name, std::string(SD_SOURCE_DIR "/cmd/database/migrations/") + file + ".up.sql");
    }

    const std::string run = "cd '" + dir.string() + "' && DATASOURCE='" + db.url + "' /usr/bin/time -v '" + binary +
                            "' --from '" + dir.string() + "' 2>&1";
    t = Clock::now();
    const std::string out = Capture(run);
    const double importSeconds = Since(t);
    std::fputs(out.c_str(), stderr);  // the importer's own lines, progress included
    const std::string summary = Field(out, "showdial-datasets: ");
    const long rssKb = std::atol(Field(out, "Maximum resident set size (kbytes): ").c_str());
    int progressLines = 0;
    for (auto at = out.find("progress: "); at != std::string::npos; at = out.find("progress: ", at + 1))
        ++progressLines;
    std::printf("import: %s\n", summary.c_str());
    const double kept = static_cast<double>(g.keptSeries + g.keptEpisodes);
    std::printf("import: %.1f s whole, %.0f rows read/s, %.0f rows kept/s, peak RSS %.1f MB, %d progress lines\n",
                importSeconds, static_cast<double>(g.basics + g.episodes + g.ratings) / importSeconds,
                kept / importSeconds, rssKb / 1024.0, progressLines);
    double loadSeconds = 0;
    if (auto at = summary.find("(load "); at != std::string::npos) loadSeconds = std::atof(summary.c_str() + at + 6);

    // psql \copy of the same kept rows into tables like the staging ones.
    pg.Exec(db.name, R"sql(
        CREATE TABLE psql_series (tconst varchar NOT NULL, title varchar NOT NULL, title_type varchar NOT NULL,
                                  start_year int, end_year int, rating real, votes int);
        CREATE TABLE psql_episodes (tconst varchar NOT NULL, parent_tconst varchar NOT NULL, season int NOT NULL,
                                    episode int NOT NULL, title varchar, start_year int, rating real, votes int);
    )sql");
    const double psqlSeries = TimedPsql(db.url, "\\copy psql_series FROM '" + (dir / "series.copy").string() + "'");
    const double psqlEpisodes =
        TimedPsql(db.url, "\\copy psql_episodes FROM '" + (dir / "episodes.copy").string() + "'");
    const double psqlSeconds = psqlSeries + psqlEpisodes;
    std::printf("psql \\copy: %.1f s for %.0f rows, %.0f rows/s\n", psqlSeconds, kept, kept / psqlSeconds);
    std::printf("ratio (import / psql \\copy rate): whole import %.2f, load phase (%.1f s) %.2f\n",
                psqlSeconds / importSeconds, loadSeconds, loadSeconds > 0 ? psqlSeconds / loadSeconds : 0.0);
    // The same keys and indexes on psql's tables, one after the other as a plain script would.
    const double psqlIndex = TimedPsql(db.url,
                                       "ALTER TABLE psql_series ADD PRIMARY KEY (tconst); "
                                       "CREATE INDEX ON psql_series USING gin (title gin_trgm_ops); "
                                       "ALTER TABLE psql_episodes ADD PRIMARY KEY (tconst); "
                                       "CREATE INDEX ON psql_episodes (parent_tconst, season, episode)");
    std::printf("psql \\copy then the same keys and indexes: %.1f s; ratio of the whole import to it %.2f\n",
                psqlSeconds + psqlIndex, (psqlSeconds + psqlIndex) / importSeconds);
    std::printf("imported rows: %s series, %s episodes (generated kept: %llu, %llu)\n",
                pg.Scalar(db.name, "SELECT count(*) FROM imdb_series").c_str(),
                pg.Scalar(db.name, "SELECT count(*) FROM imdb_episodes").c_str(), (unsigned long long)g.keptSeries,
                (unsigned long long)g.keptEpisodes);

    // Every episode titled "Episode N" is one the generator left without a basics row, and no other.
    const std::int64_t untitled = std::atoll(pg.Scalar(db.name, "SELECT count(*) FROM imdb_episodes WHERE title IS NULL").c_str());
    const std::int64_t episodes = std::atoll(pg.Scalar(db.name, "SELECT count(*) FROM imdb_episodes").c_str());
    std::printf("episodes titled \"Episode N\": %lld of %lld (%.3f %%); left without a basics row by the generator: "
                "%llu of %llu (%.3f %%): %s\n",
                (long long)untitled, (long long)episodes, episodes ? 100.0 * untitled / episodes : 0.0,
                (unsigned long long)g.untitledEpisodes, (unsigned long long)g.keptEpisodes,
                g.keptEpisodes ? 100.0 * g.untitledEpisodes / g.keptEpisodes : 0.0,
                untitled == static_cast<std::int64_t>(g.untitledEpisodes) &&
                        episodes == static_cast<std::int64_t>(g.keptEpisodes)
                    ? "equal"
                    : "DIFFERENT");
    std::fflush(stdout);

    // The same rows imported again (a rewritten file counts as new) while readers ask the live
    // tables: their longest wait, the swap included.
    {
        fs::last_write_time(dir / "title.ratings.tsv.gz", fs::file_time_type::clock::now());
        Readers readers(db.keywords, g.seriesIds, 4);
        auto again = Clock::now();
        const std::string second = Capture(run);
        const double secondSeconds = Since(again);
        std::vector<Readers::Wait> waits = readers.Stop();
        const std::string secondSummary = Field(second, "showdial-datasets: ");
        std::printf("second import under readers: %.1f s: %s\n", secondSeconds, secondSummary.c_str());
        // The swap is the import's last phase: the window from the end of indexing to the end,
        // with a second's margin either side.
        auto phase = [&](const char* key) {
            auto at = secondSummary.find(key);
            return at == std::string::npos ? 0.0 : std::atof(secondSummary.c_str() + at + std::strlen(key));
        };
        const double swapEnd = secondSeconds, swapStart = secondSeconds - phase("swap ") - 1.0;
        double inSwap = 0;
        std::size_t inSwapCount = 0;
        for (const auto& w : waits) {
            if (w.at + w.ms / 1000 >= swapStart && w.at <= swapEnd + 1.0) {
                inSwap = std::max(inSwap, w.ms);
                ++inSwapCount;
            }
        }
        if (!waits.empty()) {
            std::printf("readers during the second import (%zu answers, %d errors): median %.2f ms, p99 %.2f ms, "
                        "longest wait %.1f ms at %.1f s of %.1f s; around the swap (%.1f s to the end, %zu "
                        "answers): longest wait %.1f ms (goal <= 200 ms)\n",
                        waits.size(), readers.Errors(), waits[waits.size() / 2].ms,
                        waits[waits.size() * 99 / 100].ms, waits.back().ms, waits.back().at, secondSeconds,
                        swapStart, inSwapCount, inSwap);
        }
        std::fflush(stdout);
    }

    // The title search over the imported series, prepared once, as a page would run it.
    PGconn* conn = PQconnectdb(db.keywords.c_str());
    PGresult* prep = PQprepare(conn, "search",
                               "SELECT tconst FROM imdb_series WHERE search_title % lower(unaccent($1)) "
                               "ORDER BY similarity(search_title, lower(unaccent($1))) DESC, votes DESC NULLS LAST "
                               "LIMIT 20",
                               1, nullptr);
    PQclear(prep);
    std::vector<double> ms, whole, prefix;
    Rng rng{7};
    for (int i = 0; i < 200 && !g.seriesTitles.empty(); ++i) {
        std::string q = g.seriesTitles[rng.Below(static_cast<std::uint32_t>(g.seriesTitles.size()))];
        if (i % 2) q = q.substr(0, std::max<std::size_t>(4, q.size() / 2));  // a prefix, as typed
        const char* values[] = {q.c_str()};
        auto s = Clock::now();
        PGresult* r = PQexecPrepared(conn, "search", 1, values, nullptr, nullptr, 0);
        ms.push_back(Since(s) * 1000);
        (i % 2 ? prefix : whole).push_back(ms.back());
        PQclear(r);
    }
    PQfinish(conn);
    for (auto [label, v] : {std::pair<const char*, std::vector<double>*>{"all", &ms},
                            {"whole titles", &whole},
                            {"half titles", &prefix}}) {
        if (v->empty()) continue;
        std::sort(v->begin(), v->end());
        std::printf("search (%s): %zu queries, median %.2f ms, p95 %.2f ms, max %.2f ms\n", label, v->size(),
                    (*v)[v->size() / 2], (*v)[v->size() * 95 / 100], v->back());
    }
    std::printf("goals: whole import <= 180 s, <= 150 MB resident, >= 0.5x psql \\copy, search < 20 ms, "
                "\"Episode N\" share equal to the generator's, readers' longest wait during the swap <= 200 ms\n");
    return 0;
}
