#include "cmd/scraper_finder.hpp"

#include "internal/scraper/scrape.hpp"

namespace showdial {

std::expected<sources::Show, sources::ChainFailure> ScraperFinder::Find(std::string_view ttid) {
    scraper::ScrapeResult scraped = scraper::ScrapeEpisodes(ttid);
    if (scraped.allSeasons.empty()) {
        sources::ChainFailure failure;
        failure.attempts.push_back({"pages", {sources::FailureKind::NotFound, "no episode found"}});
        return std::unexpected(std::move(failure));
    }
    sources::Show show;
    show.title = std::move(scraped.title);
    show.source = "pages";
    show.episodes.reserve(scraped.allSeasons.size());
    for (const scraper::Episode& e : scraped.allSeasons) {
        sources::Episode out;
        out.season = static_cast<std::int32_t>(e.Season);  // the low 32 bits, as the crawl stored them
        out.episode = static_cast<std::int32_t>(e.Episode);
        out.title = e.Name;
        // The crawl stores every date it has, an unreadable one as its zero time.
        out.released = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(e.Released));
        out.plot = e.Plot;
        out.rating = e.Rate;
        out.votes = static_cast<std::int32_t>(e.VoteCount);
        show.episodes.push_back(std::move(out));
    }
    return show;
}

}  // namespace showdial
