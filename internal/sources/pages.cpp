/*
 * Runs a crawl within a budget and turns its outcome into a show or one typed failure. Fetch sets
 * fresh limits for each call and hands the finished scrape to FromScrape, which checks in a fixed
 * order: over budget, then episodes found, then failed visits.
 */
#include "internal/sources/pages.hpp"

#include "internal/sources/http_failure.hpp"

namespace showdial::sources {
namespace {

// The page's episode as a source's. The card's date is kept as the crawl has always stored it:
// an unreadable date is the crawl's zero date (0001-01-01), not an unknown one.
Episode FromCard(const scraper::Episode& card) {
    Episode e;
    e.season = static_cast<std::int32_t>(card.Season);  // the low 32 bits, as stored before
    e.episode = static_cast<std::int32_t>(card.Episode);
    e.title = card.Name;
    // Rounds down to the day, also before 1970, where a cast that truncates toward zero would give
    // the following day.
    e.released = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(card.Released));
    e.plot = card.Plot;
    e.rating = card.Rate;
    e.votes = static_cast<std::int32_t>(card.VoteCount);
    return e;
}

// Whole seconds are shortened: 2000ms reads "2s", 1500ms stays "1500ms".
std::string DurationText(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
    return std::to_string(d.count()) + "ms";
}

}  // namespace

PagesSource::PagesSource(app::CrawlSettings settings, app::CrawlBudget budget)
    : scraper_(std::move(settings)), budget_(budget) {}

std::expected<Show, Failure> PagesSource::Fetch(std::string_view ttid) {
    scraper::ScrapeLimits limits;
    limits.maxSeasons = budget_.maxSeasons;
    limits.maxEpisodes = budget_.maxEpisodes;
    // Steady time, so a change of the wall clock does not move the deadline.
    limits.deadline = std::chrono::steady_clock::now() + budget_.maxTime;
    limits.timeBudget = DurationText(budget_.maxTime);
    return FromScrape(scraper_.Scrape(ttid, limits));
}

std::expected<Show, Failure> FromScrape(scraper::ScrapeResult scraped) {
    // Comes before the episodes, so a crawl that was cut short fails even if it had gathered some.
    if (!scraped.overBudget.empty()) return std::unexpected(Failure{FailureKind::Unavailable, scraped.overBudget});
    if (!scraped.allSeasons.empty()) {
        Show show;
        show.title = std::move(scraped.title);
        show.episodes.reserve(scraped.allSeasons.size());
        for (const scraper::Episode& card : scraped.allSeasons) show.episodes.push_back(FromCard(card));
        show.source = "pages";
        return show;
    }
    if (scraped.failures.empty()) return std::unexpected(Failure{FailureKind::NotFound, "no episode on the pages"});
    const scraper::VisitFailure& first = scraped.failures.front();
    // The challenge flag goes first, because a challenge's status, such as 202, would otherwise
    // map to Unavailable.
    const FailureKind kind = first.challenge ? FailureKind::Blocked : KindOfStatus(first.status);
    return std::unexpected(Failure{kind, first.error});
}

}  // namespace showdial::sources
