// The show crawl: fetch a show's page, read its title and season numbers, then fetch the
// season pages (up to four at a time, each on its own HTTP client with a copy of the show page's
// cookies) and extract their cards, kept in ascending season order. Page addresses and selectors
// come from the crawl settings, handed in once.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/app/settings.hpp"
#include "internal/scraper/episode.hpp"
#include "internal/scraper/extract.hpp"
#include "internal/scraper/title_facts.hpp"

namespace showdial::scraper {

// Why one page made no page: its status when an answer came (0 when none did), the error text
// (curl's message, "status 403", a refused host), and whether the answer was a bot challenge
// (any answer with x-amzn-waf-action, or a 2xx with an empty body).
struct VisitFailure {
    std::string url;
    int status = 0;
    std::string error;
    bool challenge = false;
    bool showPage = false;  // the show's own page, not a season's
    bool deadline = false;  // the crawl's time budget ended the visit
    // The page could not be read whole (over the body cap, or too complex to parse): the crawl as
    // a whole has failed.
    bool truncated = false;
};

// What one crawl may cost. Beyond a limit the crawl stops and says which in `overBudget`.
struct ScrapeLimits {
    std::int64_t maxSeasons = std::numeric_limits<std::int64_t>::max();
    std::int64_t maxEpisodes = std::numeric_limits<std::int64_t>::max();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::string timeBudget;  // how the time limit reads in the budget text ("120s")
    int parallel = 4;        // season pages fetched at once
};

struct ScrapeResult {
    std::string title;                   // the show title, untrimmed; empty when not read
    std::vector<Episode> allSeasons;     // all seasons' episodes, ascending season, card order
    std::vector<VisitFailure> failures;  // each failed visit, the show page first, then by season
    std::string overBudget;              // non-empty when a budget stopped the crawl: which one
    TitleFacts facts;                    // what the show's page says of the series (title_facts.hpp)
};

class Scraper {
public:
    explicit Scraper(app::CrawlSettings settings);

    // Scrape runs one crawl on the calling thread (and up to three helper threads for season
    // pages). It never fails: whatever cannot be fetched or read contributes nothing and is listed
    // in `failures`, each logged at WARN "visit failed" with its url and status or error.
    ScrapeResult Scrape(std::string_view ttImdb, const ScrapeLimits& limits = {}) const;

private:
    app::CrawlSettings settings_;
    CardReader cards_;
};

}  // namespace showdial::scraper
