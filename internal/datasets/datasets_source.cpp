/*
 * Looks up one series by its id in the imported tables and turns the joined rows into a Show: the
 * series' facts once, and an episode for each numbered row. Only when no row comes back does a
 * second query tell an unknown id from tables that were never filled. Failures are sorted by what
 * they mean: Skipped when there is nothing to consult, NotFound when the tables lack the series or
 * its episodes, Unavailable for other errors.
 */
#include "internal/datasets/datasets_source.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pg/errors.hpp"

namespace showdial::datasets {
namespace {

using platform::pg::Context;
using sources::Failure;
using sources::FailureKind;

// One round trip on the path that matters (a show that is there); the emptiness check runs only
// when no row came back.
constexpr const char* kShow = R"sql(
SELECT s.title, e.season, e.episode, COALESCE(e.title, 'Episode ' || e.episode), e.start_year,
       e.rating::float8, e.votes, e.tconst,
       s.start_year, s.end_year, COALESCE(s.genres, ''), s.rating::float8, s.votes
FROM imdb_series s LEFT JOIN imdb_episodes e ON e.parent_tconst = s.tconst
WHERE s.tconst = $1
ORDER BY e.season, e.episode, e.tconst
)sql";

constexpr const char* kImported = "SELECT EXISTS (SELECT 1 FROM imdb_series)";

// The files write a title's genres as one comma-separated field ("Crime,Drama,Thriller").
std::vector<std::string> SplitGenres(std::string_view field) {
    std::vector<std::string> out;
    while (!field.empty()) {
        const auto comma = field.find(',');
        // With no comma left, the count is npos and substr takes the whole rest, so the last genre
        // needs no special case. Empty pieces are dropped: "Crime,,Drama" gives two genres.
        std::string_view one = field.substr(0, comma);
        if (!one.empty()) out.emplace_back(one);
        if (comma == std::string_view::npos) break;
        field.remove_prefix(comma + 1);
    }
    return out;
}

std::unexpected<Failure> Fail(FailureKind kind, std::string text) {
    return std::unexpected(Failure{kind, std::move(text)});
}

// A database without the tables (never migrated that far) has nothing to consult.
std::unexpected<Failure> FromError(const platform::Error& error) {
    // The kind keeps a missing table apart from a database that failed in some other way.
    if (platform::pg::IsUndefined(error)) {
        return Fail(FailureKind::Skipped, "the datasets tables do not exist");
    }
    return Fail(FailureKind::Unavailable, error.message);
}

}  // namespace

DatasetsSource::DatasetsSource(std::shared_ptr<platform::pg::DBTX> db) : db_(std::move(db)) {}

std::expected<sources::Show, sources::Failure> DatasetsSource::Fetch(std::string_view ttid) {
    auto rows = db_->Query(Context::Background(), kShow, ttid);
    if (!rows) return FromError(rows.error());
    sources::Show show;
    show.source = kSourceName;
    bool found = false;
    while (rows->Next()) {
        std::string title;
        // The outer join returns null in all episode columns for a series without episodes, so
        // these must be optional. The title's fallback is null there too, as joining text to a
        // null number gives null in SQL.
        std::optional<std::int32_t> season, number, year, votes;
        std::optional<std::string> name, tconst;
        std::optional<double> rating;
        std::optional<std::int32_t> startYear, endYear, seriesVotes;
        std::string genres;
        std::optional<double> seriesRating;
        if (auto s = rows->Scan(&title, &season, &number, &name, &year, &rating, &votes, &tconst, &startYear, &endYear,
                                &genres, &seriesRating, &seriesVotes);
            !s) {
            return Fail(FailureKind::Unavailable, s.error().message);
        }
        // Each row repeats the series columns, so the first row is enough.
        if (!found) {
            // The series' own facts, as title.basics and title.ratings give them.
            show.startYear = startYear;
            show.endYear = endYear;
            show.genres = SplitGenres(genres);
            if (seriesRating) show.seriesRating = static_cast<float>(*seriesRating);
            if (seriesVotes) show.seriesVotes = *seriesVotes;
        }
        found = true;
        show.title = std::move(title);
        if (!season || !number) continue;  // the series has no episode: the one row of the outer join
        sources::Episode e;
        e.season = *season;
        e.episode = *number;
        e.title = name.value_or("");
        e.airYear = year;
        // A missing rating or vote count becomes 0, while the air year stays optional.
        e.rating = rating ? static_cast<float>(*rating) : 0.0f;
        e.votes = votes.value_or(0);
        e.ttid = tconst.value_or("");
        show.episodes.push_back(std::move(e));
    }
    // Checked before the result is judged, so that a read that broke off is not taken for a short
    // episode list or an unknown series.
    if (auto err = rows->Err(); !err) return Fail(FailureKind::Unavailable, err.error().message);
    if (found && !show.episodes.empty()) return show;
    // Also reached when the series has episodes but none with both a season and an episode number,
    // as the loop skips those rows.
    if (found) return Fail(FailureKind::NotFound, "the datasets list no episode of " + std::string(ttid));

    bool imported = false;
    if (auto s = db_->QueryRow(Context::Background(), kImported).Scan(&imported); !s) return FromError(s.error());
    // An empty series table says nothing about this id, so the answer is Skipped and not NotFound.
    if (!imported) return Fail(FailureKind::Skipped, "the datasets were never imported");
    return Fail(FailureKind::NotFound, std::string(ttid) + " is no series in the datasets");
}

}  // namespace showdial::datasets
