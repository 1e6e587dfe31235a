// The datasets search statement and the reading of its rows: see datasets.hpp.
#include "internal/search/datasets.hpp"

#include <algorithm>

#include "internal/search/query.hpp"

namespace showdial::search {

// $1: the longest word, LIKE-escaped; $2: every word, LIKE-escaped; $3: the whole query.
// The uncorrelated sub-selects are run once per statement, not per row.
const std::string_view kSearchSeries = R"SQL(-- name: SearchSeries :many
with words as (
    select lower(unaccent(w)) as w from unnest($2::text[]) as w
)
select s.tconst, s.title, s.start_year, s.end_year, s.votes
from imdb_series s
where s.search_title like '%' || lower(unaccent($1::text)) || '%'
  and s.search_title like all (select '%' || w || '%' from words)
  and s.title_type in ('tvSeries', 'tvMiniSeries')
order by
    case
        when s.search_title = lower(unaccent($3::text)) then 0
        when ' ' || regexp_replace(s.search_title, '[^[:alnum:]]+', ' ', 'g')
             like all (select '% ' || btrim(regexp_replace(w, '[^[:alnum:]\\%_]+', ' ', 'g')) || '%' from words) then 1
        else 2
    end,
    s.votes desc nulls last, s.start_year nulls last, s.tconst
limit 20)SQL";

const std::string_view kSeriesImported = R"SQL(-- name: SeriesImported :one
select exists (select 1 from imdb_series))SQL";

namespace {

// The table or the functions it needs are not there: the datasets were never migrated.
bool NotMigrated(const platform::Error& e) {
    return e.message.find("(SQLSTATE 42P01)") != std::string::npos ||  // undefined table
           e.message.find("(SQLSTATE 42883)") != std::string::npos;    // undefined function
}

// The text form of a text[] value: each element double-quoted with \ and " escaped.
std::string TextArray(std::span<const std::string> items) {
    std::string out = "{";
    for (const std::string& item : items) {
        if (out.size() > 1) out.push_back(',');
        out.push_back('"');
        for (char c : item) {
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    }
    out.push_back('}');
    return out;
}

}  // namespace

platform::Result<std::optional<std::vector<Series>>> SearchDatasets(platform::pg::DBTX& db,
                                                                    const platform::pg::Context& ctx,
                                                                    std::string_view text,
                                                                    std::span<const std::string> words) {
    using Out = std::optional<std::vector<Series>>;
    std::vector<std::string> escaped;
    escaped.reserve(words.size());
    for (const std::string& w : words) escaped.push_back(EscapeLike(w));
    const std::string longest =
        escaped.empty() ? std::string()
                        : *std::max_element(escaped.begin(), escaped.end(),
                                            [](const auto& a, const auto& b) { return a.size() < b.size(); });
    const std::string array = TextArray(escaped);
    auto rows = db.Query(ctx, kSearchSeries, longest, array, text);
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
