// The crawl as an episode finder: see pages_finder.hpp.
#include "cmd/pages_finder.hpp"

#include "internal/scraper/scrape.hpp"

namespace showdial {

// Runs the scraper, then converts its cards one by one through the same parameters that are used
// for storage.
std::expected<sources::Show, sources::ChainFailure> PagesFinder::Find(std::string_view ttid) {
    scraper::ScrapeResult scraped = scraper::ScrapeEpisodes(ttid);
    // No episodes counts as a failure even if a title was scraped, so a returned show has at least
    // one episode.
    if (scraped.allSeasons.empty()) {
        return std::unexpected(sources::ChainFailure{
            {{"pages", sources::Failure{sources::FailureKind::Unavailable, "the crawl found no episode"}}}});
    }
    sources::Show show{scraped.title, {}, "pages"};
    show.episodes.reserve(scraped.allSeasons.size());
    for (const scraper::Episode& e : scraped.allSeasons) {
        // The stored form is what the first sight stores for the same card.
        const sqlc::CreateEpisodesParams p = e.ToEpisodeParams(0);
        sources::Episode out;
        out.season = p.Season;
        out.episode = p.Episode;
        out.title = p.Name;
        // Only a valid, finite time has a calendar day; otherwise released keeps its initial
        // value. Floor rounds towards the earlier day, so times before 1970 also land on the right
        // date.
        if (p.Released.Valid && p.Released.Infinity == platform::pg::kFinite) {
            out.released = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(p.Released.Time));
        }
        out.plot = p.Plot;
        out.rating = p.AvgRating;
        out.votes = p.VoteCount;
        show.episodes.push_back(std::move(out));
    }
    return show;
}

}  // namespace showdial
