/*
 * Turns the three compressed files into rows of two staging tables in one pass. The ratings are
 * read whole first, because series and episode rows both look theirs up as they are written. Then
 * title.episode drives a merge: for each episode row the basics cursor moves forward to the same
 * id, copying the series it passes and marking ids in the shared sets. Those sets decide whether
 * an episode is written, dropped or held until title.basics has been read to its end. Held rows
 * are settled last, and then both COPY streams are ended.
 */
#include "internal/datasets/load.hpp"

#include <string>
#include <utility>
#include <vector>

#include "internal/datasets/copy_in.hpp"
#include "internal/datasets/ids.hpp"
#include "internal/datasets/tsv.hpp"

namespace showdial::datasets {
namespace {

// Column positions of the files' rows.
enum Basics { kBTconst, kBType, kBPrimary, kBOriginal, kBAdult, kBStart, kBEnd, kBRuntime, kBGenres, kBCount };
// The last enumerator is the column count, 4 here. It sizes the field array and is the number of
// fields a row must split into to be used.
enum Episode { kETconst, kEParent, kESeason, kEEpisode, kECount };
enum Rating { kRTconst, kRAverage, kRVotes, kRCount };

// Ownership of the compressed stream passes down into the reader, so a raw pointer to it is good
// only as long as the reader lives.
std::unique_ptr<LineReader> Lines(std::unique_ptr<ByteStream> compressed) {
    return std::make_unique<LineReader>(Gunzip(std::move(compressed)));
}

// A row that does not split or parse, such as one with a non-numeric rating, is counted as not
// kept and skipped; only a read error stops the import.
platform::Status ReadRatings(LineReader& lines, Ratings& out, Progress& progress) {
    std::string_view line;
    std::array<std::string_view, kRCount> f;
    for (;;) {
        auto more = lines.Next(line);
        if (!more) return std::unexpected(platform::Wrap("title.ratings.tsv.gz: ", more.error()));
        if (!*more) break;
        bool kept = false;
        if (SplitFields(line, f) == kRCount) {
            auto id = TconstNumber(f[kRTconst]);
            float rating = 0;
            auto [end, ec] = std::from_chars(f[kRAverage].data(), f[kRAverage].data() + f[kRAverage].size(), rating);
            auto votes = ParseInt(f[kRVotes]);
            if (id && ec == std::errc() && votes) {
                out.Add({*id, rating, *votes});
                kept = true;
            }
        }
        progress.Row(kept);
    }
    // Sealed once, after the last Add and before the first Find, which comes when series rows are
    // copied.
    out.Seal();
    return {};
}

// Writes its own leading tab and always two columns, so callers add no separator before it. An id
// without a rating gets two nulls, which keeps the column count right. Both COPY lists therefore
// end with rating, votes.
void AppendRating(std::string& out, const Ratings& ratings, std::uint32_t id) {
    const RatingEntry* r = ratings.Find(id);
    out += '\t';
    AppendCopyFloat(out, r ? std::optional<float>(r->rating) : std::nullopt);
    out += '\t';
    AppendCopyInt(out, r ? std::optional<std::int32_t>(r->votes) : std::nullopt);
}

// BasicsCursor walks title.basics in file order. Each row is handled once as it is read (a series
// row is copied; every id is marked seen); the current row stays readable for the merge with
// title.episode.
class BasicsCursor {
public:
    // Everything is held by reference and must outlive the cursor. The two sets and the row count
    // are filled here and read by Load while the merge runs.
    BasicsCursor(LineReader& lines, CopyIn& copy, const Ratings& ratings, IdSet& series, IdSet& seen,
                 Progress& progress, std::int64_t& seriesRows)
        : lines_(lines),
          copy_(copy),
          ratings_(ratings),
          series_(series),
          seen_(seen),
          progress_(progress),
          seriesRows_(seriesRows) {}

    bool Done() const { return done_; }
    std::uint32_t Id() const { return id_; }
    // A view into the current line: use it before the next Advance, and only while Done is false.
    std::string_view Title() const { return f_[kBPrimary]; }
    std::string_view StartYear() const { return f_[kBStart]; }

    // Moves to the next row with a usable id, skipping others, so on return the id and the fields
    // belong to the same row unless the file has ended.
    platform::Status Advance() {
        for (;;) {
            std::string_view line;
            auto more = lines_.Next(line);
            if (!more) return std::unexpected(platform::Wrap("title.basics.tsv.gz: ", more.error()));
            if (!*more) {
                done_ = true;
                return {};
            }
            auto id = SplitFields(line, f_) == kBCount ? TconstNumber(f_[kBTconst]) : std::nullopt;
            if (!id) {
                progress_.Row(false);
                continue;  // the header, or a damaged row
            }
            id_ = *id;
            // Marked before the type is looked at: a parent that is seen but not in the series set
            // is known not to be an imported series, so its episodes need not wait.
            seen_.Set(id_);
            const bool isSeries = f_[kBType] == "tvSeries" || f_[kBType] == "tvMiniSeries";
            progress_.Row(isSeries);
            if (isSeries && f_[kBPrimary] != kNull) {
                series_.Set(id_);
                std::string& out = copy_.Buffer();
                AppendCopyText(out, f_[kBTconst]);
                out += '\t';
                AppendCopyText(out, f_[kBPrimary]);
                out += '\t';
                AppendCopyText(out, f_[kBType]);
                out += '\t';
                AppendCopyInt(out, ParseInt(f_[kBStart]));
                out += '\t';
                AppendCopyInt(out, ParseInt(f_[kBEnd]));
                AppendRating(out, ratings_, id_);
                out += '\n';
                // Repeated ids are copied and counted again here; the raw table has no key, and
                // the fill of the next table keeps one row per id.
                ++seriesRows_;
                if (auto s = copy_.Flush(); !s) return s;
            }
            return {};
        }
    }

private:
    LineReader& lines_;
    CopyIn& copy_;
    const Ratings& ratings_;
    IdSet& series_;
    IdSet& seen_;
    Progress& progress_;
    std::int64_t& seriesRows_;
    std::array<std::string_view, kBCount> f_{};
    std::uint32_t id_ = 0;
    bool done_ = false;
};

}  // namespace

// The two connections must be different, since each stays in COPY mode until its End and can run
// nothing else meanwhile.
platform::Result<Loaded> Load(Inputs inputs, PGconn* seriesConn, PGconn* episodesConn, Progress& progress) {
    Loaded loaded;
    Ratings ratings;
    {
        const ByteStream* watched = inputs.ratings.get();
        auto lines = Lines(std::move(inputs.ratings));
        if (auto s = ReadRatings(*lines, ratings, progress); !s) return std::unexpected(s.error());
        progress.Forget(watched);
    }

    auto seriesBegun =
        CopyIn::Begin(seriesConn,
                      "COPY imdb_series_raw_staging (tconst, title, title_type, start_year, end_year, rating, votes) "
                      "FROM STDIN");
    if (!seriesBegun) return std::unexpected(seriesBegun.error());
    std::unique_ptr<CopyIn> seriesCopy = std::move(*seriesBegun);
    auto episodesBegun =
        CopyIn::Begin(episodesConn,
                      "COPY imdb_episodes_staging (tconst, parent_tconst, season, episode, title, start_year, "
                      "rating, votes) FROM STDIN");
    if (!episodesBegun) return std::unexpected(episodesBegun.error());
    std::unique_ptr<CopyIn> episodesCopy = std::move(*episodesBegun);

    IdSet series, seen, emitted;
    // Taken before the moves below, which leave the inputs empty; progress knows the streams by
    // these addresses.
    const ByteStream* basicsStream = inputs.basics.get();
    const ByteStream* episodesStream = inputs.episodes.get();
    auto basicsLines = Lines(std::move(inputs.basics));
    auto episodeLines = Lines(std::move(inputs.episodes));
    // The compressed streams go with their readers at the end of this function; progress stops
    // looking at them just before (this is destroyed first).
    struct Unwatch {
        Progress& progress;
        const ByteStream* a;
        const ByteStream* b;
        ~Unwatch() {
            progress.Forget(a);
            progress.Forget(b);
        }
    } unwatch{progress, basicsStream, episodesStream};
    BasicsCursor basics(*basicsLines, *seriesCopy, ratings, series, seen, progress, loaded.series);
    // Puts the cursor on its first row, so the merge has an id to compare with.
    if (auto s = basics.Advance(); !s) return std::unexpected(s.error());

    // Episodes whose parent has not been read yet wait here as finished COPY rows.
    std::vector<std::pair<std::uint32_t, std::string>> waiting;
    std::string row;
    std::array<std::string_view, kECount> f;
    // Both direct and held rows go through here. The episodes table gets a primary key on tconst
    // later, and a second row with the same id would make that fail.
    auto emit = [&](std::uint32_t id, std::string_view text) -> platform::Status {
        if (emitted.Test(id)) return {};  // a repeated row: the first one stands
        emitted.Set(id);
        episodesCopy->Buffer().append(text);
        ++loaded.episodes;
        return episodesCopy->Flush();
    };
    for (;;) {
        std::string_view line;
        auto more = episodeLines->Next(line);
        if (!more) return std::unexpected(platform::Wrap("title.episode.tsv.gz: ", more.error()));
        if (!*more) break;
        auto id = SplitFields(line, f) == kECount ? TconstNumber(f[kETconst]) : std::nullopt;
        auto parent = id ? TconstNumber(f[kEParent]) : std::nullopt;
        auto season = ParseInt(f[kESeason]);
        auto number = ParseInt(f[kEEpisode]);
        if (!id || !parent || !season || !number) {
            progress.Row(false);
            continue;
        }
        // Plain copies from here on: g++ at -O3 cannot tell that the optionals are engaged.
        const std::uint32_t episodeId = *id;
        const std::uint32_t parentId = *parent;
        // With the cursor at 5 and episode 9, rows 5, 7, 9 stop at 9 and give the title. Rows 5,
        // 7, 10 stop at 10: this episode has no title, and 10 stays current for the next one. An
        // episode 4 arriving now moves nothing.
        while (!basics.Done() && basics.Id() < episodeId) {
            if (auto s = basics.Advance(); !s) return std::unexpected(s.error());
        }
        const bool titled = !basics.Done() && basics.Id() == episodeId;
        row.clear();
        AppendCopyText(row, f[kETconst]);
        row += '\t';
        AppendCopyText(row, f[kEParent]);
        row += '\t';
        AppendCopyInt(row, season);
        row += '\t';
        AppendCopyInt(row, number);
        row += '\t';
        AppendCopyText(row, titled ? basics.Title() : kNull);
        row += '\t';
        AppendCopyInt(row, titled ? ParseInt(basics.StartYear()) : std::nullopt);
        AppendRating(row, ratings, episodeId);
        row += '\n';
        // Tested after the cursor has moved, so a parent with a lower id than the episode has
        // normally been read. A higher one, say parent 20 for episode 9, usually has not, and the
        // row waits.
        if (series.Test(parentId)) {
            progress.Row(true);
            if (auto s = emit(episodeId, row); !s) return std::unexpected(s.error());
        } else if (seen.Test(parentId)) {
            progress.Row(false);  // the parent is something other than a series
        } else {
            progress.Row(false);
            waiting.emplace_back(parentId, row);
        }
    }
    // Series after the last episode still have to be copied, and the held rows need the complete
    // series set.
    while (!basics.Done()) {
        if (auto s = basics.Advance(); !s) return std::unexpected(s.error());
    }
    for (const auto& [parent, text] : waiting) {
        if (!series.Test(parent)) continue;
        // The id is read back from the row's first column; it parsed once before the row was
        // built, so the optional is engaged.
        std::string_view tconst(text.data(), text.find('\t'));
        if (auto s = emit(*TconstNumber(tconst), text); !s) return std::unexpected(s.error());
    }

    progress.Report();
    // Rows count as loaded only once the server has accepted the end of each COPY, so errors it
    // reports late surface here.
    auto seriesDone = seriesCopy->End();
    if (!seriesDone) return std::unexpected(seriesDone.error());
    auto episodesDone = episodesCopy->End();
    if (!episodesDone) return std::unexpected(episodesDone.error());
    return loaded;
}

}  // namespace showdial::datasets
