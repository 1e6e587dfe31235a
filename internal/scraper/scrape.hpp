// The show crawl: fetch a show's page, read its title and season numbers, then fetch each
// season's episode page in ascending order and extract its cards. Page addresses and the two
// show-page selectors come from VISIT_URL, IMDB_EPISODES_URL, TITLE_SELECTOR and SEASON_SELECTOR.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/scraper/episode.hpp"

namespace showdial::scraper {

struct ScrapeResult {
    std::string title;                // the show title, untrimmed; empty when not read
    std::vector<Episode> allSeasons;  // all seasons' episodes, ascending season, card order
};

// ScrapeEpisodes runs one crawl on the calling thread. It never fails: whatever cannot be
// fetched or read contributes nothing (and a crawl that fetched nothing returns empty results).
ScrapeResult ScrapeEpisodes(std::string_view ttImdb);

namespace detail {
// The same crawl with another per-request time limit, so tests need not wait ten seconds.
ScrapeResult scrapeEpisodes(std::string_view ttImdb, std::chrono::milliseconds timeout);
}  // namespace detail

}  // namespace showdial::scraper
