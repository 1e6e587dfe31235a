// GET /api/tvshow?ttid=…[&format=csv]: a show's data to take away. See share.hpp.
//
// Every value goes through one Cell, which knows its JSON and its CSV form; the episodes' fields
// are one table that both forms and the CSV's header line are written from.
#include <charconv>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/card/card.hpp"
#include "internal/handlers/share.hpp"
#include "internal/showview/episodes_json.hpp"
#include "internal/showview/figures.hpp"

namespace showdial::handlers {
namespace {

// One value. Raw is written as it is in both forms (numbers, JSON literals); Text is escaped for
// the form; Date is a date's text, quoted in JSON and bare in CSV; Null is null, or an empty field.
struct Cell {
    enum class Kind { Null, Raw, Text, Date } kind = Kind::Null;
    std::string raw;
    std::string_view text;
};

Cell Raw(std::string text) { return {Cell::Kind::Raw, std::move(text), {}}; }
Cell Text(std::string_view text) { return {Cell::Kind::Text, {}, text}; }
// An empty text is no value.
Cell TextOrNull(std::string_view text) { return text.empty() ? Cell{} : Text(text); }

template <class T>
Cell Int(const std::optional<T>& v) {
    return v ? Raw(std::to_string(*v)) : Cell{};
}
template <class T>
    requires std::integral<T>
Cell Int(T v) {
    return Raw(std::to_string(v));
}

Cell Double(std::optional<double> v) {
    if (!v) return {};
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, *v);
    return Raw(std::string(buf, r.ptr));
}

platform::Result<Cell> Float32(std::optional<float> v) {
    if (!v) return Cell{};
    std::string out;
    if (auto st = showview::AppendFloat32(out, *v); !st) return std::unexpected(st.error());
    return Raw(std::move(out));
}

Cell Timestamp(const sqlc::DbTimestamp& t) {
    // The record's own JSON form of the timestamp.
    sqlc::TvShow probe;
    probe.CreatedAt = t;
    return Raw(nlohmann::json(probe)["created_at"].dump());
}

Cell Released(const platform::pg::DbDate& date) {
    std::string json;
    showview::AppendReleased(json, date);
    if (json == "null") return {};
    return {Cell::Kind::Date, json.substr(1, json.size() - 2), {}};
}

void Json(std::string& out, const Cell& c) {
    switch (c.kind) {
        case Cell::Kind::Null:
            out += "null";
            break;
        case Cell::Kind::Raw:
            out += c.raw;
            break;
        case Cell::Kind::Text:
            showview::AppendJSONString(out, c.text);
            break;
        case Cell::Kind::Date:
            out += '"' + c.raw + '"';
            break;
    }
}

// CsvText writes one text field: quoted when it holds a comma, a quote or a line break, and
// after a single quote when a spreadsheet would take it for a formula.
void CsvText(std::string& out, std::string_view text) {
    std::string field;
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) field = "'";
    field += text;
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (const char ch : field) {
        if (ch == '"') out += '"';
        out += ch;
    }
    out += '"';
}

void Csv(std::string& out, const Cell& c) {
    switch (c.kind) {
        case Cell::Kind::Null:
            break;
        case Cell::Kind::Raw:
        case Cell::Kind::Date:
            out += c.raw;
            break;
        case Cell::Kind::Text:
            CsvText(out, c.text);
            break;
    }
}

struct Member {
    std::string_view key;
    Cell value;
};

// Members writes "key":value pairs, comma-separated, without the braces around them.
void Members(std::string& out, std::initializer_list<Member> members) {
    bool first = true;
    for (const Member& m : members) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += m.key;
        out += "\":";
        Json(out, m.value);
    }
}

// The fields of an episode, in the order both forms write them.
struct EpisodeField {
    std::string_view name;
    platform::Result<Cell> (*cell)(const sqlc::Episode&);
};
constexpr EpisodeField kEpisodeFields[] = {
    {"season", [](const sqlc::Episode& e) -> platform::Result<Cell> { return Int(e.Season); }},
    {"episode", [](const sqlc::Episode& e) -> platform::Result<Cell> { return Int(e.Episode); }},
    {"name", [](const sqlc::Episode& e) -> platform::Result<Cell> { return Text(e.Name); }},
    {"released", [](const sqlc::Episode& e) -> platform::Result<Cell> { return Released(e.Released); }},
    {"air_year", [](const sqlc::Episode& e) -> platform::Result<Cell> { return Int(e.AirYear); }},
    {"avg_rating", [](const sqlc::Episode& e) { return Float32(e.AvgRating); }},
    {"vote_count", [](const sqlc::Episode& e) -> platform::Result<Cell> { return Int(e.VoteCount); }},
    {"tt_imdb", [](const sqlc::Episode& e) -> platform::Result<Cell> { return TextOrNull(e.TtImdb); }},
    {"plot", [](const sqlc::Episode& e) -> platform::Result<Cell> { return Text(e.Plot); }},
};

struct SeasonCount {
    std::size_t episodes = 0;
    std::size_t rated = 0;
};

}  // namespace

platform::Result<std::string> ShowJson(const sqlc::TvShow& show, std::span<const sqlc::Episode> episodes,
                                       const show::Figures& figures) {
    std::map<std::int32_t, SeasonCount> counts;
    std::size_t rated = 0;
    for (const auto& e : episodes) {
        auto& c = counts[e.Season];
        c.episodes++;
        if (e.AvgRating > 0) {
            c.rated++;
            rated++;
        }
    }
    // The show's own years when its source gave them (no end year while it runs), else its
    // episodes'.
    const card::Years years = show.StartYear ? card::Years{show.StartYear, show.EndYear}
                                             : card::EpisodeYears({episodes.begin(), episodes.end()});
    auto seriesRating = Float32(show.SeriesRating);
    if (!seriesRating) return std::unexpected(seriesRating.error());

    std::string out = "{";
    Members(out, {{"ttid", Text(show.TtImdb)},
                  {"name", Text(show.Name)},
                  {"source", TextOrNull(show.Source)},
                  {"start_year", Int(years.first)},
                  {"end_year", Int(years.last)}});
    out += ",\"genres\":[";
    for (std::size_t pos = 0, n = 0; pos < show.Genres.size(); ++n) {
        const std::size_t comma = std::min(show.Genres.find(',', pos), show.Genres.size());
        if (n > 0) out += ',';
        showview::AppendJSONString(out, std::string_view(show.Genres).substr(pos, comma - pos));
        pos = comma + 1;
    }
    out += "],";
    Members(out, {{"series_rating", std::move(*seriesRating)},
                  {"series_votes", Int(show.SeriesVotes)},
                  {"created_at", Timestamp(show.CreatedAt)},
                  {"updated_at", Timestamp(show.UpdatedAt)}});
    out += ",\"figures\":{";
    Members(out, {{"avg_rating", Double(figures.avg)},
                  {"median_rating", Double(figures.median)},
                  {"total_votes", Int(showview::TotalVoteCount(episodes))},
                  {"episodes", Int(episodes.size())},
                  {"rated_episodes", Int(rated)},
                  {"seasons", Int(counts.size())}});
    out += "},\"seasons\":[";
    std::map<std::int32_t, const sqlc::SeasonRating*> ratings;
    for (const auto& s : figures.seasons) ratings[s.Season] = &s;
    bool first = true;
    for (const auto& [season, count] : counts) {
        out += first ? "{" : ",{";
        first = false;
        const auto it = ratings.find(season);
        const bool has = it != ratings.end();
        Members(out, {{"season", Int(season)},
                      {"episodes", Int(count.episodes)},
                      {"rated_episodes", Int(count.rated)},
                      {"avg_rating", Double(has ? std::optional(it->second->AvgRating) : std::nullopt)},
                      {"median_rating", Double(has ? std::optional(it->second->MedianRating) : std::nullopt)}});
        out += '}';
    }
    out += "],\"episodes\":[";
    first = true;
    for (const auto& e : episodes) {
        out += first ? "{" : ",{";
        first = false;
        for (std::size_t f = 0; f < std::size(kEpisodeFields); ++f) {
            auto cell = kEpisodeFields[f].cell(e);
            if (!cell) return std::unexpected(cell.error());
            out += f == 0 ? "\"" : ",\"";
            out += kEpisodeFields[f].name;
            out += "\":";
            Json(out, *cell);
        }
        out += '}';
    }
    out += "]}";
    return out;
}

platform::Result<std::string> ShowCsv(std::span<const sqlc::Episode> episodes) {
    std::string out;
    for (const EpisodeField& field : kEpisodeFields) {
        if (!out.empty()) out += ',';
        out += field.name;
    }
    out += "\r\n";
    for (const auto& e : episodes) {
        for (std::size_t f = 0; f < std::size(kEpisodeFields); ++f) {
            auto cell = kEpisodeFields[f].cell(e);
            if (!cell) return std::unexpected(cell.error());
            if (f > 0) out += ',';
            Csv(out, *cell);
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace showdial::handlers
