/*
 * Streams the three files once each, ratings first, because episode and series rows are sent with
 * their rating looked up in memory. The episodes pass marks the ids it stores in a set, and the
 * basics pass uses that set to pick the episode titles to send, so the passes can't change places.
 * Each pass runs the same loop over a FileReader: check the header, take rows, note damaged ones
 * and go on, then return the file check's verdict. Load owns the ratings and the id set they
 * share.
 */
#include "internal/datasets/load.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "internal/datasets/copy_in.hpp"
#include "internal/datasets/file_check.hpp"
#include "internal/datasets/ids.hpp"
#include "internal/datasets/tsv.hpp"

namespace showdial::datasets {
namespace {

// Column positions of the files' rows; one slot more than the columns, so a row with too many
// fields is seen as such.
enum Basics { kBTconst, kBType, kBPrimary, kBOriginal, kBAdult, kBStart, kBEnd, kBRuntime, kBGenres, kBCount };
// The last name is the column count and becomes FileReader's N: kECount is 4, so the field array
// has 5 slots.
enum Episode { kETconst, kEParent, kESeason, kEEpisode, kECount };
enum Rating { kRTconst, kRAverage, kRVotes, kRCount };

// The names stand in the order of the Basics positions, which index the fields; the two must
// change together.
constexpr std::string_view kBasicsHeader =
    "tconst\ttitleType\tprimaryTitle\toriginalTitle\tisAdult\tstartYear\tendYear\truntimeMinutes\tgenres";
constexpr std::string_view kEpisodesHeader = "tconst\tparentTconst\tseasonNumber\tepisodeNumber";
constexpr std::string_view kRatingsHeader = "tconst\taverageRating\tnumVotes";

// The bounds a stored episode keeps to (the tables' own checks say the same).
constexpr std::int32_t kMaxSeason = 10'000;
// Both bounds are inclusive, and the messages in CopyEpisodes spell them out as text, so they must
// change together.
constexpr std::int32_t kMaxEpisode = 100'000;

// A whole-number field that may be "\N" (plain members: g++ warns falsely on nested optionals).
struct IntField {
    bool ok = false;       // null, or a number within the bounds
    bool present = false;  // not null
    std::int32_t value = 0;
    std::optional<std::int32_t> Value() const { return present ? std::optional<std::int32_t>(value) : std::nullopt; }
};

// Keeps "no value" apart from "bad value". With bounds 0 to 10000, "\N" gives ok without present,
// "12" gives both and the value 12, and "10001" gives neither, which callers report as damage.
IntField NullableInt(std::string_view field, std::int32_t lo, std::int32_t hi) {
    if (field == kNull) return {.ok = true};
    auto v = ParseInt(field);
    if (!v || *v < lo || *v > hi) return {};
    return {.ok = true, .present = true, .value = *v};
}

// FileReader is one file's lines with its check: the header first, then rows cut into fields.
// Progress counts the compressed stream's bytes while the reader (its owner) lives.
template <std::size_t N>
class FileReader {
public:
    // watched_ takes the raw pointer before lines_ moves the stream away; members are initialised
    // in the order they are declared, so watched_ must stay declared ahead of lines_.
    FileReader(const char* name, std::unique_ptr<ByteStream> compressed, Progress& progress)
        : name_(name),
          progress_(progress),
          watched_(compressed.get()),
          lines_(Gunzip(std::move(compressed))),
          check_(name, progress) {}
    // The body runs before the members are destroyed, so progress lets go of the pointer while
    // lines_ still keeps the stream alive.
    ~FileReader() { progress_.Forget(watched_); }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    platform::Status Header(std::string_view expected) {
        std::string_view line;
        auto more = lines_.Next(line);
        if (!more) return std::unexpected(platform::Wrap(name_ + ": ", more.error()));
        // A file without even a first line is passed on as a null header, leaving the check to
        // judge it.
        return check_.Header(*more ? &line : nullptr, expected);
    }
    // Next gives the next row's fields; false at the end. A row with another column count is
    // counted as damaged and skipped here.
    platform::Result<bool> Next(std::array<std::string_view, N + 1>& f) {
        // Loops so that callers see only rows of exactly N fields and can index them freely. The
        // fields are views into the line reader's buffer and hold only until the next call.
        for (;;) {
            std::string_view line;
            auto more = lines_.Next(line);
            if (!more) return std::unexpected(platform::Wrap(name_ + ": ", more.error()));
            if (!*more) return false;
            check_.Line();
            const std::size_t n = SplitFields(line, f);
            if (n == N) return true;
            check_.Bad(std::to_string(n) + " columns instead of " + std::to_string(N));
        }
    }
    FileCheck& Check() { return check_; }

private:
    std::string name_;
    Progress& progress_;
    const ByteStream* watched_;
    LineReader lines_;
    FileCheck check_;
};

// Fills out from the ratings file. A row is reported for its first fault only, and a bad row
// doesn't stop the reading: the result comes from Finish.
platform::Status ReadRatings(std::unique_ptr<ByteStream> compressed, Ratings& out, Progress& progress,
                             bool allowEmpty) {
    FileReader<kRCount> file("title.ratings.tsv.gz", std::move(compressed), progress);
    if (auto s = file.Header(kRatingsHeader); !s) return s;
    std::array<std::string_view, kRCount + 1> f;
    for (;;) {
        auto more = file.Next(f);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto id = TconstNumber(f[kRTconst]);
        float rating = 0;
        const char* first = f[kRAverage].data();
        const char* last = first + f[kRAverage].size();
        // from_chars stops at the first character it can't use, so "7.5x" parses as 7.5 and only
        // end != last reveals the rest. It also accepts "nan" and "inf", which isfinite turns
        // down.
        auto [end, ec] = std::from_chars(first, last, rating);
        auto votes = ParseInt(f[kRVotes]);
        if (!id) {
            file.Check().Bad("id \"" + Shown(f[kRTconst]) + "\" is not tt and digits");
        } else if (ec != std::errc() || end != last || !std::isfinite(rating) || rating < 0 || rating > 10) {
            file.Check().Bad("rating \"" + Shown(f[kRAverage]) + "\" is not a number from 0 to 10");
        } else if (!votes || *votes < 0) {
            file.Check().Bad("vote count \"" + Shown(f[kRVotes]) + "\" is not a whole number from 0");
        } else {
            out.Add({*id, rating, *votes});
            progress.Row(true);
            continue;
        }
        progress.Row(false);
    }
    // Comes after the last Add and before the first Find, as Load starts the other passes only
    // once this one has succeeded.
    out.Seal();
    return file.Check().Finish(allowEmpty);
}

// Adds two columns, each led by its own tab, so the caller writes no tab before the call. An id
// without a rating still gets both, as nulls, to keep the row as wide as the COPY's column list.
void AppendRating(std::string& out, const Ratings& ratings, std::uint32_t id) {
    const RatingEntry* r = ratings.Find(id);
    out += '\t';
    AppendCopyFloat(out, r ? std::optional<float>(r->rating) : std::nullopt);
    out += '\t';
    AppendCopyInt(out, r ? std::optional<std::int32_t>(r->votes) : std::nullopt);
}

// CopyEpisodes sends the numbered episodes (with their ratings) and marks their ids in wanted;
// the first row of a repeated id stands.
platform::Status CopyEpisodes(std::unique_ptr<ByteStream> compressed, CopyIn& copy, const Ratings& ratings,
                              IdSet& wanted, Progress& progress, bool allowEmpty, Loaded& loaded) {
    FileReader<kECount> file("title.episode.tsv.gz", std::move(compressed), progress);
    if (auto s = file.Header(kEpisodesHeader); !s) return s;
    std::array<std::string_view, kECount + 1> f;
    for (;;) {
        auto more = file.Next(f);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto id = TconstNumber(f[kETconst]);
        auto parent = TconstNumber(f[kEParent]);
        auto season = NullableInt(f[kESeason], 0, kMaxSeason);
        auto number = NullableInt(f[kEEpisode], 0, kMaxEpisode);
        // Only damage is reported here. A "\N" season or number is ok but not present, so such a
        // row passes in silence and is left out below.
        if (!id || !parent) {
            file.Check().Bad("id \"" + Shown(id ? f[kEParent] : f[kETconst]) + "\" is not tt and digits");
        } else if (!season.ok) {
            file.Check().Bad("season \"" + Shown(f[kESeason]) + "\" is not a whole number from 0 to 10000");
        } else if (!number.ok) {
            file.Check().Bad("episode \"" + Shown(f[kEEpisode]) + "\" is not a whole number from 0 to 100000");
        }
        const bool numbered = id && parent && season.present && number.present;
        // numbered is tested first because *id may be read only when id holds a value. A row left
        // out for want of a number doesn't mark its id, so a later numbered row of the same id can
        // still be stored.
        if (!numbered || wanted.Test(*id)) {
            progress.Row(false);  // no season or number, damaged, or a repeated id
            continue;
        }
        const std::uint32_t episodeId = *id;
        wanted.Set(episodeId);
        std::string& out = copy.Buffer();
        AppendCopyText(out, f[kETconst]);
        out += '\t';
        AppendCopyText(out, f[kEParent]);
        out += '\t';
        AppendCopyInt(out, season.value);
        out += '\t';
        AppendCopyInt(out, number.value);
        AppendRating(out, ratings, episodeId);
        out += '\n';
        ++loaded.episodeRows;
        progress.Row(true);
        // Called after the row's closing line feed, so the buffer holds only whole rows at this
        // point.
        if (auto s = copy.Flush(); !s) return s;
    }
    return file.Check().Finish(allowEmpty);
}

// CopyBasics sends the series rows (with their ratings) to one COPY and the title and year of the
// wanted episodes to the other.
platform::Status CopyBasics(std::unique_ptr<ByteStream> compressed, CopyIn& series, CopyIn& titles,
                            const Ratings& ratings, const IdSet& wanted, Progress& progress, bool allowEmpty,
                            Loaded& loaded) {
    FileReader<kBCount> file("title.basics.tsv.gz", std::move(compressed), progress);
    if (auto s = file.Header(kBasicsHeader); !s) return s;
    // Episode ids whose title has been sent; a repeated basics row for one of them adds no second
    // title.
    IdSet titled;
    std::array<std::string_view, kBCount + 1> f;
    for (;;) {
        auto more = file.Next(f);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto id = TconstNumber(f[kBTconst]);
        auto start = NullableInt(f[kBStart], 0, 9999);
        auto end = NullableInt(f[kBEnd], 0, 9999);
        if (!id) {
            file.Check().Bad("id \"" + Shown(f[kBTconst]) + "\" is not tt and digits");
        } else if (!start.ok || !end.ok) {
            // Shows the start year if that is the bad one, otherwise the end year, so the message
            // names the field at fault.
            file.Check().Bad("year \"" + Shown(start.ok ? f[kBEnd] : f[kBStart]) + "\" is not a year");
        }
        if (!id || !start.ok || !end.ok) {
            progress.Row(false);
            continue;
        }
        const std::uint32_t titleId = *id;
        const bool isSeries = f[kBType] == "tvSeries" || f[kBType] == "tvMiniSeries";
        bool kept = false;
        // A series with a null title isn't sent as a series. It falls to the next branch, where
        // only an id marked by CopyEpisodes gets any further.
        if (isSeries && f[kBPrimary] != kNull) {
            std::string& out = series.Buffer();
            AppendCopyText(out, f[kBTconst]);
            out += '\t';
            AppendCopyText(out, f[kBPrimary]);
            out += '\t';
            AppendCopyText(out, f[kBType]);
            out += '\t';
            AppendCopyInt(out, start.Value());
            out += '\t';
            AppendCopyInt(out, end.Value());
            out += '\t';
            AppendCopyText(out, f[kBGenres]);
            AppendRating(out, ratings, titleId);
            out += '\n';
            ++loaded.seriesRows;
            kept = true;
            // The two COPYs are flushed separately, each after a row of its own, so a failure on
            // either connection ends the pass at once.
            if (auto s = series.Flush(); !s) return s;
        } else if (wanted.Test(titleId) && !titled.Test(titleId)) {
            titled.Set(titleId);
            std::string& out = titles.Buffer();
            AppendCopyText(out, f[kBTconst]);
            out += '\t';
            AppendCopyText(out, f[kBPrimary]);
            out += '\t';
            AppendCopyInt(out, start.Value());
            out += '\n';
            ++loaded.titleRows;
            kept = true;
            if (auto s = titles.Flush(); !s) return s;
        }
        // Films and other titles that are neither a series nor a wanted episode count as read but
        // not kept; they aren't damage.
        progress.Row(kept);
    }
    return file.Check().Finish(allowEmpty);
}

platform::Result<std::unique_ptr<CopyIn>> Begin(PGconn* conn, const char* sql) { return CopyIn::Begin(conn, sql); }

}  // namespace

platform::Result<Loaded> Load(Inputs inputs, PGconn* seriesConn, PGconn* episodesConn, Progress& progress,
                              bool allowEmpty) {
    Loaded loaded;
    Ratings ratings;
    if (auto s = ReadRatings(std::move(inputs.ratings), ratings, progress, allowEmpty); !s) {
        return std::unexpected(s.error());
    }
    loaded.ratings = static_cast<std::int64_t>(ratings.Size());

    // Filled by CopyEpisodes and only read by CopyBasics, which needs it complete: an id marked
    // later would lose its title.
    IdSet wanted;
    {
        auto copy = Begin(episodesConn,
                          "COPY imdb_episodes_raw_staging (tconst, parent_tconst, season, episode, rating, votes) "
                          "FROM STDIN");
        if (!copy) return std::unexpected(copy.error());
        if (auto s = CopyEpisodes(std::move(inputs.episodes), **copy, ratings, wanted, progress, allowEmpty, loaded); !s) {
            return std::unexpected(s.error());
        }
        // The server can still refuse the rows when the COPY ends, so this result counts as much
        // as the sending. The COPY must also be over before episodesConn can start the one for the
        // titles.
        if (auto done = (*copy)->End(); !done) return std::unexpected(done.error());
    }

    // One pass over the basics file feeds two COPYs that are open together. A PostgreSQL
    // connection carries one COPY at a time, hence the two connections.
    auto series = Begin(seriesConn,
                        "COPY imdb_series_raw_staging (tconst, title, title_type, start_year, end_year, genres, "
                        "rating, votes) FROM STDIN");
    if (!series) return std::unexpected(series.error());
    auto titles = Begin(episodesConn, "COPY imdb_titles_staging (tconst, title, start_year) FROM STDIN");
    if (!titles) return std::unexpected(titles.error());
    if (auto s = CopyBasics(std::move(inputs.basics), **series, **titles, ratings, wanted, progress, allowEmpty, loaded);
        !s) {
        return std::unexpected(s.error());
    }
    // Row ticks only every 4096 rows, so without this the last rows might not show in the
    // progress.
    progress.Report();
    // Reached only after the basics file has passed its check; a file that fails returns above,
    // before either End.
    if (auto done = (*series)->End(); !done) return std::unexpected(done.error());
    if (auto done = (*titles)->End(); !done) return std::unexpected(done.error());
    return loaded;
}

}  // namespace showdial::datasets
