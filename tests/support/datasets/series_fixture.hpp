// The imported datasets' series table, for tests that search it without running an import: the
// same table, extensions and index as the datasets migration makes, and rows written as the
// importer writes them (search_title = lower(unaccent(title))). Kept to SQL text so that any
// harness can run it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sdtest {

inline constexpr const char* kSeriesTableDdl = R"SQL(
create extension if not exists pg_trgm;
create extension if not exists unaccent;
create table if not exists imdb_series (
    tconst varchar primary key,
    title varchar not null,
    title_type varchar not null,
    start_year int,
    end_year int,
    rating real,
    votes int,
    search_title text not null
);
create index if not exists idx_imdb_series_search_title on imdb_series using gin (search_title gin_trgm_ops);
)SQL";

struct SeriesRow {
    std::string tconst;
    std::string title;
    std::string type = "tvSeries";
    std::optional<int> startYear;
    std::optional<int> endYear;
    std::optional<std::int64_t> votes;
};

// SqlText quotes a text as an SQL literal.
inline std::string SqlText(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    return out + "'";
}

// InsertSeries is one statement that writes the rows as the importer does.
inline std::string InsertSeries(const std::vector<SeriesRow>& rows) {
    auto num = [](const auto& v) { return v ? std::to_string(*v) : std::string("null"); };
    std::string sql =
        "insert into imdb_series (tconst, title, title_type, start_year, end_year, votes, search_title) values ";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SeriesRow& r = rows[i];
        if (i > 0) sql += ", ";
        sql += "(" + SqlText(r.tconst) + ", " + SqlText(r.title) + ", " + SqlText(r.type) + ", " + num(r.startYear) +
               ", " + num(r.endYear) + ", " + num(r.votes) + ", lower(unaccent(" + SqlText(r.title) + ")))";
    }
    return sql;
}

}  // namespace sdtest
