// GetTVShow: the show page. On first sight the show is crawled and stored whole (show and
// episodes in one transaction) or not at all; a crawl that finds no episode stores nothing and
// answers 404, so a later request can try again. Concurrent first sights of one id crawl once:
// in this process later requests wait for the running crawl and are then served from the
// database; across processes the repository's advisory lock lets only one of them insert.
#include <nlohmann/json.hpp>

#include "internal/handlers/episodes_json.hpp"
#include "internal/handlers/handlers.hpp"
#include "internal/handlers/show_figures.hpp"
#include "internal/handlers/tvshow_data.hpp"
#include "internal/scraper/scrape.hpp"
#include "platform/log/log.hpp"
#include "platform/pg/context.hpp"

namespace showdial::handlers {
namespace {

namespace log = platform::log;
using repository::CreateStep;

// The page's show and episodes, whichever branch produced them.
struct Page {
    sqlc::TvShow show;
    std::vector<sqlc::Episode> episodes;
};

// Crawl and store. Returns 200 with `page` filled when the show is stored (by this call or, as the
// repository found inside its lock, by another process), else the bare status to answer.
int CrawlAndStore(repository::ExtendedQuerier& queries, const platform::pg::Context& ctx, const std::string& ttid,
                  Page& page, bool& existing) {
    scraper::ScrapeResult scraped = scraper::ScrapeEpisodes(ttid);
    if (scraped.allSeasons.empty()) {
        log::Error("show not found", {{"ttid", ttid}});
        return 404;
    }
    std::vector<sqlc::CreateEpisodesParams> params;
    params.reserve(scraped.allSeasons.size());
    for (const scraper::Episode& e : scraped.allSeasons) params.push_back(e.ToEpisodeParams(0));

    auto created = queries.CreateTvShowWithEpisodesTX(ctx, sqlc::CreateTVShowParams{scraped.title, ttid, {}}, params);
    if (!created) {
        const bool episodes = created.error().step == CreateStep::CreateEpisodes;
        log::Error(episodes ? "failed to create episodes" : "failed to create tv show",
                   {{"ttid", ttid}, {"error", created.error().error}});
        return 500;
    }
    page.show = std::move(created->show);
    page.episodes = std::move(created->episodes);
    existing = created->existing;
    if (!existing) {
        log::Info("ttshowid", {{"id", page.show.ID}});
        log::Info("scraped seasons", {{"ttid", ttid}, {"title", scraped.title}});
    }
    return 200;
}

// ReadStored reads a stored show's episodes and raises its popularity (the page shows the record
// as read before the increase). Fills `figures` from the same round trip.
bool ReadStored(repository::ExtendedQuerier& queries, const platform::pg::Context& ctx, const std::string& ttid,
                Page& page, repository::ShowFigures& figures) {
    repository::StoredShowPage stored = queries.GetStoredShowPage(ctx, page.show);
    if (!stored.episodes) {
        log::Error("failed to get episodes", {{"ttid", ttid}, {"error", stored.episodes.error()}});
        return false;
    }
    page.episodes = std::move(*stored.episodes);
    figures = std::move(stored.figures);
    log::Info("tv show exists", {{"ttid", ttid}, {"title", page.show.Name}});
    return true;
}

// FirstSight crawls and stores the show unless a crawl of this id is already running here, in
// which case it waits for that one and then looks the show up. Returns 200 with `page.show` set
// (`stored`: read the rest back from the database) or the bare status to answer.
int FirstSight(repository::ExtendedQuerier& db, SingleFlight& crawls, const platform::pg::Context& ctx,
               const std::string& ttid, Page& page, bool& stored) {
    const auto flight = crawls.Run(ttid, [&] {
        // A crawl of this id may have finished between the caller's lookup and this point.
        if (auto again = db.CheckTVShowExists(ctx, ttid)) {
            page.show = std::move(*again);
            stored = true;
            return 200;
        }
        return CrawlAndStore(db, ctx, ttid, page, stored);
    });
    if (flight.led) return flight.value;
    // Another request crawled this id while we waited: serve what it stored, or answer as it did.
    auto after = db.CheckTVShowExists(ctx, ttid);
    if (!after) return flight.value == 200 ? 500 : flight.value;
    page.show = std::move(*after);
    stored = true;
    return 200;
}

}  // namespace

platform::Status Handlers::GetTVShow(platform::http::Context& c) const {
    const std::string ttid = c.Query("ttid");
    if (ttid.empty()) return c.SendStatus(400);
    // The request's context: no deadline and no cancellation, so every call runs to its end.
    const platform::pg::Context ctx = platform::pg::Context::Background();
    repository::ExtendedQuerier& db = *queries;

    Page page;
    repository::ShowFigures figures;
    bool stored = false;
    if (auto found = db.CheckTVShowExists(ctx, ttid)) {
        page.show = std::move(*found);
        stored = true;
    } else if (const int status = FirstSight(db, *crawls, ctx, ttid, page, stored); status != 200) {
        return c.SendStatus(status);
    }

    if (stored) {
        if (!ReadStored(db, ctx, ttid, page, figures)) return c.SendStatus(500);
    } else {
        figures = db.GetShowFigures(ctx, page.show.ID);
    }

    const std::int32_t total = TotalVoteCount(page.episodes);
    auto episodes = EncodeEpisodes(page.episodes);
    if (!episodes) {
        log::Error("failed to marshal episodes", {{"ttid", ttid}, {"error", episodes.error()}});
        return c.SendStatus(500);
    }
    if (!figures.avg) {
        log::Error("failed to calculate avg rating for the show", {{"ttid", ttid}, {"error", figures.avg.error()}});
        return c.SendStatus(500);
    }
    if (!figures.median) {
        log::Error("failed to calculate median rating for the show",
                   {{"ttid", ttid}, {"error", figures.median.error()}});
        return c.SendStatus(500);
    }
    // Season figures are extras of the page: when they cannot be read the maps stay empty.
    const nlohmann::json data = BuildTvShowData(TvShowPageData{
        .ttid = ttid,
        .show = &page.show,
        .episodes = page.episodes,
        .episodesJson = std::move(*episodes),
        .avgRating = *figures.avg,
        .medianRating = *figures.median,
        .seasons = figures.seasons ? SeasonFigureMaps(*figures.seasons) : SeasonMaps{},
        .totalVotes = total,
    });
    auto rendered = c.Render("tvshow", data, kLayout);
    if (stored && onStoredShow) onStoredShow(page.show);
    return rendered;
}

}  // namespace showdial::handlers
