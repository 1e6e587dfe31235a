// GET /api/tvshow?ttid=…[&format=csv]: a show's data to take away. See share.hpp.
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/card/card.hpp"
#include "internal/handlers/share.hpp"
#include "internal/showview/episodes_json.hpp"
#include "internal/showview/figures.hpp"

namespace showdial::handlers {
namespace {

void AppendDouble(std::string& out, std::optional<double> v) {
    if (!v) {
        out += "null";
        return;
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, *v);
    out.append(buf, r.ptr);
}

void Key(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

void AppendTimestamp(std::string& out, const sqlc::DbTimestamp& t) {
    // The record's own JSON form of the timestamp.
    sqlc::TvShow probe;
    probe.CreatedAt = t;
    out += nlohmann::json(probe)["created_at"].dump();
}

template <class T>
void AppendInt(std::string& out, const std::optional<T>& v) {
    out += v ? std::to_string(*v) : "null";
}

struct SeasonCount {
    std::size_t episodes = 0;
    std::size_t rated = 0;
};

// CsvField writes one text field: quoted when it holds a comma, a quote or a line break, and
// after a single quote when a spreadsheet would take it for a formula.
void CsvField(std::string& out, std::string_view text) {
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
    std::string out = "{";
    Key(out, "ttid");
    showview::AppendJSONString(out, show.TtImdb);
    out += ',';
    Key(out, "name");
    showview::AppendJSONString(out, show.Name);
    out += ',';
    Key(out, "source");
    if (show.Source.empty()) {
        out += "null";
    } else {
        showview::AppendJSONString(out, show.Source);
    }
    out += ',';
    Key(out, "start_year");
    AppendInt(out, years.first);
    out += ',';
    Key(out, "end_year");
    AppendInt(out, years.last);
    out += ",\"genres\":[";
    for (std::size_t pos = 0, n = 0; pos < show.Genres.size(); ++n) {
        const std::size_t comma = std::min(show.Genres.find(',', pos), show.Genres.size());
        if (n > 0) out += ',';
        showview::AppendJSONString(out, std::string_view(show.Genres).substr(pos, comma - pos));
        pos = comma + 1;
    }
    out += "],";
    Key(out, "series_rating");
    if (show.SeriesRating) {
        if (auto st = showview::AppendFloat32(out, *show.SeriesRating); !st) return std::unexpected(st.error());
    } else {
        out += "null";
    }
    out += ',';
    Key(out, "series_votes");
    AppendInt(out, show.SeriesVotes);
    out += ',';
    Key(out, "created_at");
    AppendTimestamp(out, show.CreatedAt);
    out += ',';
    Key(out, "updated_at");
    AppendTimestamp(out, show.UpdatedAt);
    out += ",\"figures\":{";
    Key(out, "avg_rating");
    AppendDouble(out, figures.avg);
    out += ',';
    Key(out, "median_rating");
    AppendDouble(out, figures.median);
    out += ",\"total_votes\":" + std::to_string(showview::TotalVoteCount(episodes));
    out += ",\"episodes\":" + std::to_string(episodes.size());
    out += ",\"rated_episodes\":" + std::to_string(rated);
    out += ",\"seasons\":" + std::to_string(counts.size());
    out += "},\"seasons\":[";
    std::map<std::int32_t, const sqlc::SeasonRating*> ratings;
    for (const auto& s : figures.seasons) ratings[s.Season] = &s;
    bool first = true;
    for (const auto& [season, count] : counts) {
        out += first ? "{" : ",{";
        first = false;
        out += "\"season\":" + std::to_string(season);
        out += ",\"episodes\":" + std::to_string(count.episodes);
        out += ",\"rated_episodes\":" + std::to_string(count.rated);
        const auto it = ratings.find(season);
        out += ",\"avg_rating\":";
        AppendDouble(out, it == ratings.end() ? std::nullopt : std::optional(it->second->AvgRating));
        out += ",\"median_rating\":";
        AppendDouble(out, it == ratings.end() ? std::nullopt : std::optional(it->second->MedianRating));
        out += '}';
    }
    out += "],\"episodes\":[";
    first = true;
    for (const auto& e : episodes) {
        out += first ? "{" : ",{";
        first = false;
        out += "\"season\":" + std::to_string(e.Season) + ",\"episode\":" + std::to_string(e.Episode);
        out += ",\"name\":";
        showview::AppendJSONString(out, e.Name);
        out += ",\"released\":";
        showview::AppendReleased(out, e.Released);
        out += ",\"air_year\":" + (e.AirYear ? std::to_string(*e.AirYear) : std::string("null"));
        out += ",\"avg_rating\":";
        if (auto st = showview::AppendFloat32(out, e.AvgRating); !st) return std::unexpected(st.error());
        out += ",\"vote_count\":" + std::to_string(e.VoteCount);
        out += ",\"tt_imdb\":";
        if (e.TtImdb.empty()) {
            out += "null";
        } else {
            showview::AppendJSONString(out, e.TtImdb);
        }
        out += ",\"plot\":";
        showview::AppendJSONString(out, e.Plot);
        out += '}';
    }
    out += "]}";
    return out;
}

platform::Result<std::string> ShowCsv(std::span<const sqlc::Episode> episodes) {
    std::string out = "season,episode,name,released,air_year,avg_rating,vote_count,tt_imdb,plot\r\n";
    for (const auto& e : episodes) {
        out += std::to_string(e.Season) + ',' + std::to_string(e.Episode) + ',';
        CsvField(out, e.Name);
        out += ',';
        std::string released;
        showview::AppendReleased(released, e.Released);
        // The JSON form without its quotes; NULL is an empty field.
        if (released != "null")
            out +=
                released.substr(released.front() == '"' ? 1 : 0, released.size() - (released.front() == '"' ? 2 : 0));
        out += ',';
        if (e.AirYear) out += std::to_string(*e.AirYear);
        out += ',';
        if (auto st = showview::AppendFloat32(out, e.AvgRating); !st) return std::unexpected(st.error());
        out += ',' + std::to_string(e.VoteCount) + ',';
        CsvField(out, e.TtImdb);
        out += ',';
        CsvField(out, e.Plot);
        out += "\r\n";
    }
    return out;
}

}  // namespace showdial::handlers
