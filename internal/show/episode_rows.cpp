// The writes of a show's episodes: a first sight's create and a refresh's replace, both through
// the one insert. See rows.hpp.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "internal/show/detail/episode_insert.hpp"
#include "internal/show/rows.hpp"
#include "internal/sources/params.hpp"
#include "platform/pg/result.hpp"

namespace showdial::show {

std::string detail::EpisodeInsert(std::string_view rows, std::string_view tail) {
    std::string sql =
        "insert into episodes (tv_show_id, season, episode, released, name, plot, avg_rating, vote_count, air_year, "
        "tt_imdb)\n"
        "select e.tv_show_id, e.season, e.episode, e.released, e.name, e.plot, e.avg_rating, e.vote_count,\n"
        "       coalesce(e.air_year, extract(year from e.released)::int), nullif(e.tt_imdb, '')\nfrom ";
    sql.append(rows).append("\norder by e.n\n").append(tail);
    return sql;
}

namespace {

// The rows of a first sight or a refresh: one array per column, in the order given.
constexpr std::string_view kArrayRows =
    "(select $1::int as tv_show_id, u.*\n"
    " from unnest($2::int[], $3::int[], $4::date[], $5::text[], $6::text[], $7::real[], $8::int[], $9::int[],\n"
    "             $10::text[])\n"
    "      with ordinality as u(season, episode, released, name, plot, avg_rating, vote_count, air_year, tt_imdb, n)) e";

constexpr std::string_view kReturnEpisodes =
    "returning id, tv_show_id, season, episode, released, name, plot, avg_rating, vote_count, air_year, tt_imdb";

const std::string& InsertReturning() {
    static const std::string sql = "-- name: InsertEpisodes :many\n" + detail::EpisodeInsert(kArrayRows, kReturnEpisodes);
    return sql;
}

const std::string& InsertQuiet() {
    static const std::string sql = "-- name: ReplaceEpisodes :exec\n" + detail::EpisodeInsert(kArrayRows, "");
    return sql;
}

constexpr std::string_view kLockShowRow = "select id from tv_show where id = $1 for update";
constexpr std::string_view kDeleteShowEpisodes = "delete from episodes where tv_show_id = $1";
constexpr std::string_view kMarkShowRefreshed = R"SQL(-- name: MarkShowRefreshed :one
update tv_show set updated_at = now(), source = nullif($2, ''), name = coalesce(nullif($3, ''), name),
    start_year = coalesce($4::int, start_year),
    end_year = case when $4::int is null then end_year else $5::int end,
    genres = coalesce(nullif($6::text, ''), genres), series_rating = coalesce($7::real, series_rating),
    series_votes = coalesce($8::bigint, series_votes)
where id = $1 returning tt_imdb)SQL";

// ArrayText builds the text form of a one-dimensional array, element by element.
class ArrayText {
public:
    void Null() { Sep(), out_ += "NULL"; }
    void Number(std::int64_t v) { Sep(), out_ += std::to_string(v); }
    void Real(float v) {
        Sep();
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, ec == std::errc() ? end : buf);
    }
    void Text(std::string_view v) {
        Sep();
        out_.push_back('"');
        for (char c : v) {
            if (c == '"' || c == '\\') out_.push_back('\\');
            out_.push_back(c);
        }
        out_.push_back('"');
    }
    std::string Done() const { return out_ + "}"; }

private:
    void Sep() {
        if (out_.size() > 1) out_.push_back(',');
    }
    std::string out_ = "{";
};

void Date(ArrayText& out, const platform::pg::DbDate& d) {
    if (!d.Valid) return out.Null();
    if (d.Infinity != platform::pg::kFinite) return out.Text(d.Infinity > 0 ? "infinity" : "-infinity");
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(d.Time)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    out.Text(text);
}

// Columns: the episodes as the insert's arrays ($2..$10).
struct Columns {
    ArrayText seasons, numbers, released, names, plots, ratings, votes, years, ids;

    explicit Columns(std::span<const sqlc::CreateEpisodesParams> episodes) {
        for (const sqlc::CreateEpisodesParams& e : episodes) {
            seasons.Number(e.Season);
            numbers.Number(e.Episode);
            Date(released, e.Released);
            names.Text(e.Name);
            plots.Text(e.Plot);
            ratings.Real(e.AvgRating);
            votes.Number(e.VoteCount);
            if (e.AirYear) {
                years.Number(*e.AirYear);
            } else {
                years.Null();
            }
            ids.Text(e.TtImdb);
        }
    }
};

template <class Run>
auto WithColumns(std::int32_t tvShowID, std::span<const sqlc::CreateEpisodesParams> episodes, Run&& run) {
    const Columns c(episodes);
    return run(tvShowID, c.seasons.Done(), c.numbers.Done(), c.released.Done(), c.names.Done(), c.plots.Done(),
               c.ratings.Done(), c.votes.Done(), c.years.Done(), c.ids.Done());
}

platform::Status Discard(platform::Result<platform::pg::CommandTag> r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace

platform::Result<std::vector<sqlc::Episode>> Rows::InsertEpisodes(
    const Context& ctx, std::int32_t tvShowID, std::span<const sqlc::CreateEpisodesParams> episodes) const {
    if (episodes.empty()) return std::vector<sqlc::Episode>{};
    auto stored = WithColumns(tvShowID, episodes, [&](const auto&... args) {
        return sqlc::ReadEpisodes(db_.Query(ctx, InsertReturning(), args...));
    });
    if (!stored) return stored;
    // The ids come from the sequence in insertion order, which is the order given.
    std::ranges::sort(*stored, {}, &sqlc::Episode::ID);
    return stored;
}

std::expected<CreatedShow, CreateError> Rows::CreateInTx(const Context& ctx, const sqlc::CreateTVShowParams& arg,
                                                         std::span<const sqlc::CreateEpisodesParams> episodes) const {
    auto fail = [](CreateStep step, platform::Error e) { return std::unexpected(CreateError{step, std::move(e)}); };
    // Whoever holds the lock for this id is creating it; once we have it, a show stored by them
    // is visible to our next statement.
    if (auto r = db_.Exec(ctx, kLockShowForCreate, arg.TtImdb); !r) return fail(CreateStep::Lock, r.error());
    CreatedShow out;
    auto existing = queries_.CheckTVShowExists(ctx, arg.TtImdb);
    if (existing) {
        auto stored = queries_.GetEpisodes(ctx, existing->ID);
        if (!stored) return fail(CreateStep::Lookup, stored.error());
        out.show = std::move(*existing);
        out.episodes = std::move(*stored);
        out.existing = true;
        return out;
    }
    if (!platform::pg::IsNoRows(existing.error())) return fail(CreateStep::Lookup, existing.error());

    auto show = queries_.CreateTVShow(ctx, arg);
    if (!show) return fail(CreateStep::CreateTvShow, show.error());
    out.show = std::move(*show);
    auto stored = InsertEpisodes(ctx, out.show.ID, episodes);
    if (!stored) return fail(CreateStep::CreateEpisodes, stored.error());
    out.episodes = std::move(*stored);
    // Sent at the commit: other instances hear of the new show only once it is there to read.
    if (auto st = NotifyShow(ctx, arg.TtImdb); !st) return fail(CreateStep::CreateTvShow, st.error());
    return out;
}

platform::Status Rows::ReplaceInTx(const Context& ctx, std::int32_t tvShowID, const sources::Show& show) const {
    std::vector<sqlc::CreateEpisodesParams> episodes;
    episodes.reserve(show.episodes.size());
    for (const sources::Episode& e : show.episodes) episodes.push_back(sources::ToEpisodeParams(e));
    std::int32_t id = 0;
    if (auto st = db_.QueryRow(ctx, kLockShowRow, tvShowID).Scan(&id); !st) return st;
    if (auto st = Discard(db_.Exec(ctx, kDeleteShowEpisodes, tvShowID)); !st) return st;
    if (!episodes.empty()) {
        auto inserted = WithColumns(tvShowID, episodes, [&](const auto&... args) {
            return Discard(db_.Exec(ctx, InsertQuiet(), args...));
        });
        if (!inserted) return inserted;
    }
    // A fact the source now gives replaces the stored one; one it does not give is kept (the
    // source of this refresh may know less than the one of the first sight). The end year goes
    // with the start year: a source that knows when a show began and gives no end says it runs.
    const sqlc::CreateTVShowParams facts = sources::ToTvShowParams(show, "");
    std::string ttImdb;
    if (auto st = db_.QueryRow(ctx, kMarkShowRefreshed, tvShowID, show.source, show.title, facts.StartYear,
                               facts.EndYear, facts.Genres, facts.SeriesRating, facts.SeriesVotes)
                      .Scan(&ttImdb);
        !st)
        return st;
    return NotifyShow(ctx, ttImdb);
}

}  // namespace showdial::show
