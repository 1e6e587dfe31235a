// The datasets search statement and the reading of its rows: see datasets.hpp.
#include "internal/search/datasets.hpp"

#include <algorithm>

#include "internal/search/query.hpp"
#include "platform/pg/args.hpp"
#include "platform/pg/errors.hpp"

namespace showdial::search {

// The server's code for a statement it cancelled (statement_timeout, or a cancel request).
constexpr std::string_view kQueryCanceled = "57014";

// Both statements: $1 the longest word and $2 every word, LIKE-escaped; $3 the whole query. A
// title matches when it holds every word; the longest word drives the trigram index and every
// word filters what it finds (the array of patterns is built once per statement). Exact titles
// come first, then the rest by votes.
#define SD_SEARCH_FILTER                                                                                            \
    "  and s.search_title like all (array(select '%' || lower(unaccent(w)) || '%' from unnest($2::text[]) as w))\n" \
    "  and s.title_type in ('tvSeries', 'tvMiniSeries')\n"                                                          \
    "order by s.search_title = lower(unaccent($3::text)) desc, s.votes desc nulls last, s.start_year nulls last,\n" \
    "         s.tconst\n"                                                                                           \
    "limit 20"

// A longest word of three characters or more has trigrams of its own.
const std::string_view kSearchSeries =
    "-- name: SearchSeries :many\n"
    "select s.tconst, s.title, s.start_year, s.end_year, s.votes\n"
    "from imdb_series s\n"
    "where s.search_title like '%' || lower(unaccent($1::text)) || '%'\n" SD_SEARCH_FILTER;

// Shorter words have none inside, so the index could only be read whole. As the start of a word
// (the title's start, or after a blank) they have the padded trigrams the index keeps for every
// word's start ("  t", " th"): such short words must start a word.
const std::string_view kSearchSeriesShort =
    "-- name: SearchSeriesShort :many\n"
    "select s.tconst, s.title, s.start_year, s.end_year, s.votes\n"
    "from imdb_series s\n"
    "where (s.search_title like lower(unaccent($1::text)) || '%'\n"
    "       or s.search_title like '% ' || lower(unaccent($1::text)) || '%')\n" SD_SEARCH_FILTER;

#undef SD_SEARCH_FILTER

const std::string_view kSetSearchTimeout =
    "-- name: SetSearchTimeout :one\n"
    "select set_config('statement_timeout', $1::text, true)";

const std::string_view kSeriesImported = R"SQL(-- name: SeriesImported :one
select exists (select 1 from imdb_series))SQL";

bool IsSearchTimeout(const platform::Error& e) { return e.sqlstate == kQueryCanceled; }

namespace {

// The table or the functions it needs are not there: the datasets were never migrated.
bool NotMigrated(const platform::Error& e) {
    return platform::pg::IsUndefinedTable(e) || platform::pg::IsUndefinedFunction(e);
}

}  // namespace

platform::Result<std::optional<std::vector<Series>>> SearchDatasets(platform::pg::DBTX& db,
                                                                    const platform::pg::Context& ctx,
                                                                    std::string_view text,
                                                                    std::span<const std::string> words,
                                                                    std::chrono::milliseconds limit) {
    using Out = std::optional<std::vector<Series>>;
    const std::string longest =
        words.empty() ? std::string() : *std::max_element(words.begin(), words.end(), [](const auto& a, const auto& b) {
            return CountChars(a) < CountChars(b);
        });
    const bool short_ = CountChars(longest) < 3;
    std::vector<std::string> escaped;
    escaped.reserve(words.size());
    for (const std::string& w : words) escaped.push_back(EscapeLike(w));
    const std::string array = platform::pg::TextArray(escaped);
    // One round trip: the time limit, local to the batch's implicit transaction, then the search.
    platform::pg::Batch batch;
    batch.Queue(kSetSearchTimeout, std::to_string(limit.count()) + "ms");
    batch.Queue(short_ ? kSearchSeriesShort : kSearchSeries, EscapeLike(longest), array, std::string(text));
    auto results = db.SendBatch(ctx, batch);
    std::string set;
    if (auto st = results.QueryRow().Scan(&set); !st) {
        if (NotMigrated(st.error())) return Out{};
        return std::unexpected(st.error());
    }
    auto rows = results.Query();
    if (!rows) {
        if (NotMigrated(rows.error())) return Out{};
        return std::unexpected(rows.error());
    }
    std::vector<Series> hits;
    hits.reserve(static_cast<std::size_t>(rows->RowCount()));
    while (rows->Next()) {
        Series s;
        std::optional<std::int32_t> votes;
        if (auto st = rows->Scan(&s.ttid, &s.title, &s.startYear, &s.endYear, &votes); !st) {
            return std::unexpected(st.error());
        }
        if (votes) s.votes = *votes;
        hits.push_back(std::move(s));
    }
    if (auto st = rows->Err(); !st) return std::unexpected(st.error());
    if (!hits.empty()) return Out{std::move(hits)};

    bool imported = false;
    if (auto st = db.QueryRow(ctx, kSeriesImported).Scan(&imported); !st) {
        if (NotMigrated(st.error())) return Out{};
        return std::unexpected(st.error());
    }
    if (!imported) return Out{};
    return Out{std::vector<Series>{}};
}

}  // namespace showdial::search
