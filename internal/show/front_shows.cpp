// The front page's lists: their statement (Rows::ReadFrontLists) and their background reader.
#include "internal/show/front_shows.hpp"

#include "internal/show/rows.hpp"
#include "platform/log/log.hpp"

namespace showdial::show {
namespace {

// One list: the shows `picked` chooses, with their figures over the episodes and their years
// (their own, else their episodes'). A date of "infinity" has no year, so only finite dates count.
constexpr std::string_view kListed = R"(
with picked as (select id, ord from (%s) p)
select s.tt_imdb, s.name, s.popularity, s.updated_at,
       coalesce(s.start_year,
                min(coalesce(case when isfinite(e.released) then extract(year from e.released)::int end, e.air_year))),
       case when s.start_year is not null then s.end_year
            else max(coalesce(case when isfinite(e.released) then extract(year from e.released)::int end, e.air_year))
       end,
       s.start_year is not null and s.end_year is null,
       avg(e.avg_rating) filter (where e.avg_rating > 0)::float8,
       count(e.id)::int
from picked join tv_show s on s.id = picked.id
left join episodes e on e.tv_show_id = s.id
group by s.id, picked.ord
order by picked.ord)";

// Puts `picked` in place of the two characters "%s". The template must hold that mark: without it
// find gives npos and replace throws std::out_of_range.
std::string ListSql(std::string_view picked) {
    std::string sql(kListed);
    sql.replace(sql.find("%s"), 2, picked);
    return sql;
}

// Built on the first call and kept for the life of the process, so the reference stays good. The
// row number repeats the subquery's own order because the join and grouping in kListed keep none;
// ord brings it back at the end.
const std::string& PopularSql() {
    static const std::string sql = ListSql(
        "select id, row_number() over (order by popularity desc, id) as ord from tv_show "
        "where popularity > 0 order by popularity desc, id limit $1");
    return sql;
}

// Ties on updated_at go to the higher id, where the popular list puts the lower id first.
const std::string& RecentSql() {
    static const std::string sql = ListSql(
        "select id, row_number() over (order by updated_at desc, id desc) as ord from tv_show "
        "order by updated_at desc, id desc limit $1");
    return sql;
}

// Scan fills by position, so its arguments follow the select list of kListed (popularity and
// updated_at before the years), not the field order of ListedShow. A show without episodes still
// gives a row, with a null average and a count of 0.
platform::Result<std::vector<ListedShow>> ReadList(platform::pg::DBTX& db, const Context& ctx, const std::string& sql,
                                                   int limit) {
    auto rows = db.Query(ctx, sql, static_cast<std::int32_t>(limit));
    if (!rows) return std::unexpected(rows.error());
    std::vector<ListedShow> out;
    while (rows->Next()) {
        ListedShow s;
        if (auto st = rows->Scan(&s.ttid, &s.name, &s.popularity, &s.updatedAt, &s.firstYear, &s.lastYear, &s.running,
                                 &s.avgRating, &s.episodes);
            !st) {
            return std::unexpected(st.error());
        }
        out.push_back(std::move(s));
    }
    // Next also ends the loop when the read breaks off; without this check a cut list would pass
    // for a complete one.
    if (auto st = rows->Err(); !st) return std::unexpected(st.error());
    return out;
}

}  // namespace

// Any of the three statements failing gives up the whole result, so a caller never gets one list
// without the other. `limit` bounds each list but not the stored count.
platform::Result<FrontLists> Rows::ReadFrontLists(const Context& ctx, int limit) const {
    FrontLists lists;
    auto popular = ReadList(db_, ctx, PopularSql(), limit);
    if (!popular) return std::unexpected(popular.error());
    auto recent = ReadList(db_, ctx, RecentSql(), limit);
    if (!recent) return std::unexpected(recent.error());
    if (auto st = db_.QueryRow(ctx, "select count(*) from tv_show").Scan(&lists.stored); !st) {
        return std::unexpected(st.error());
    }
    lists.popular = std::move(*popular);
    lists.recent = std::move(*recent);
    return lists;
}

FrontShows::FrontShows(Reader read, std::chrono::milliseconds every) : read_(std::move(read)), every_(every) {}

// The flag is set under mu_ so that the thread cannot test it, miss the notify and then sleep a
// whole interval. Without Start there is no thread to join.
FrontShows::~FrontShows() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// To be called once: assigning over a std::thread that is still joinable ends the process.
void FrontShows::Start() {
    // The first read on the caller's thread: the first front page already has the lists.
    ReadNow();
    thread_ = std::thread([this] {
        std::unique_lock lock(mu_);
        // wait_for gives the predicate's value: false when the interval ran out, so another read,
        // and true on stopping. The interval counts from the end of the previous read.
        while (!stop_cv_.wait_for(lock, every_, [this] { return stopping_; })) {
            // ReadNow takes mu_ itself, and Current must not wait while the database is read.
            lock.unlock();
            ReadNow();
            lock.lock();
        }
    });
}

void FrontShows::ReadNow() {
    auto lists = read_();
    if (!lists) {
        platform::log::Warn("failed to read the front page's shows", {{"error", lists.error()}});
        return;
    }
    auto fresh = std::make_shared<const FrontLists>(std::move(*lists));
    std::lock_guard lock(mu_);
    // Only the pointer changes under the lock; requests holding the former lists keep them alive
    // until they let go.
    lists_ = std::move(fresh);
    // Counts good reads only: a good, a failed and a good read make 2.
    reads_++;
}

std::shared_ptr<const FrontLists> FrontShows::Current() const {
    std::lock_guard lock(mu_);
    return lists_;
}

std::uint64_t FrontShows::Reads() const {
    std::lock_guard lock(mu_);
    return reads_;
}

}  // namespace showdial::show
