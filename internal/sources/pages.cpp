#include "internal/sources/pages.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/sources/http_failure.hpp"
#include "internal/sources/limits.hpp"

namespace showdial::sources {
namespace {

// The page's episode as a source's. The card's date is kept as the crawl has always stored it:
// an unreadable date is the crawl's zero date (0001-01-01), not an unknown one.
// A number outside its range is unreadable (0: no season, "E?"), never wrapped.
Episode FromCard(const scraper::Episode& card) {
    Episode e;
    e.season = SeasonNumber(card.Season).value_or(0);
    e.episode = EpisodeNumber(card.Episode).value_or(0);
    e.title = card.Name;
    e.released = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(card.Released));
    e.plot = card.Plot;
    e.rating = card.Rate;
    e.votes = ValidVotes(card.VoteCount) ? EpisodeVotes(card.VoteCount) : 0;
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
    if (!scraped.overBudget.empty()) return std::unexpected(Failure{FailureKind::Unavailable, scraped.overBudget});
    // A page cut at the cap fails the crawl: a show stored from it would lack what the cut took.
    auto cut = std::ranges::find_if(scraped.failures, &scraper::VisitFailure::truncated);
    if (cut != scraped.failures.end()) {
        return std::unexpected(Failure{FailureKind::Unavailable, "GET " + cut->url + ": " + cut->error});
    }
    if (!scraped.allSeasons.empty()) {
        Show show;
        show.title = std::move(scraped.title);
        show.episodes.reserve(scraped.allSeasons.size());
        for (const scraper::Episode& card : scraped.allSeasons) show.episodes.push_back(FromCard(card));
        show.source = "pages";
        const scraper::TitleFacts& facts = scraped.facts;
        show.startYear = facts.startYear.and_then([](std::int32_t y) { return Year(y); });
        show.endYear = facts.endYear.and_then([](std::int32_t y) { return Year(y); });
        show.genres = facts.genres;
        // A value past a float's range reads as infinite, which the chain's check refuses (and logs).
        if (facts.rating) {
            show.seriesRating = std::isfinite(*facts.rating) && std::fabs(*facts.rating) < 1e30
                                    ? static_cast<float>(*facts.rating)
                                    : std::numeric_limits<float>::infinity();
        }
        show.seriesVotes = facts.votes;
        return show;
    }
    if (scraped.failures.empty()) return std::unexpected(Failure{FailureKind::NotFound, "no episode on the pages"});
    const scraper::VisitFailure& first = scraped.failures.front();
    const FailureKind kind = first.challenge ? FailureKind::Blocked : KindOfStatus(first.status);
    return std::unexpected(Failure{kind, first.error});
}

}  // namespace showdial::sources
