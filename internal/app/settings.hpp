// The settings records of the episode sources, handed to the scraper, the crawl and each source:
// nothing below these records looks at the environment. The program's settings reader (cmd/settings)
// fills them once at start; a change needs a restart.
//
// Crawl (the site's pages): VISIT_URL, IMDB_EPISODES_URL, TITLE_SELECTOR, SEASON_SELECTOR, the six
// card selectors, CRAWL_USER_AGENT and the proxy variables. Sources: EPISODE_SOURCES, GRAPHQL_URL
// and the budget of one first sight (CRAWL_MAX_SEASONS, CRAWL_MAX_EPISODES, CRAWL_MAX_TIME).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crawl/transport.hpp"

namespace showdial::app {

// Where each episode card and its fields sit on a season page (CSS selectors).
struct CardSelectors {
    std::string card;      // EPISODE_CARD_SELECTOR
    std::string heading;   // SEASON_EPISODE_AND_TITLE_SELECTOR
    std::string released;  // RELEASED_DATE_SELECTOR
    std::string plot;      // PLOT_SELECTOR
    std::string rating;    // STAR_RATING_SELECTOR
    std::string votes;     // VOTE_COUNT_SELECTOR
};

struct CrawlSettings {
    std::string visitUrl;        // VISIT_URL: %s is the title id
    std::string episodesUrl;     // IMDB_EPISODES_URL: %s the title id, %d the season
    std::string titleSelector;   // TITLE_SELECTOR
    std::string seasonSelector;  // SEASON_SELECTOR
    CardSelectors cards;
    std::string userAgent;                      // CRAWL_USER_AGENT; empty: the crawl's default
    platform::crawl::ProxySettings proxy;       // HTTP_PROXY, HTTPS_PROXY, NO_PROXY in either case
    std::chrono::milliseconds timeout{10'000};  // per request; not a setting (tests shorten it)
    std::size_t maxBodySize = 10'485'760;       // per answer; not a setting
};

// What one first sight may cost a source; beyond it the source gives up and nothing is stored.
struct CrawlBudget {
    std::int64_t maxSeasons = 200;               // CRAWL_MAX_SEASONS
    std::int64_t maxEpisodes = 10'000;           // CRAWL_MAX_EPISODES
    std::chrono::milliseconds maxTime{120'000};  // CRAWL_MAX_TIME, a duration ("120s", "2m")
};

inline constexpr std::string_view kDefaultEpisodeSources = "pages,graphql,datasets";
inline constexpr std::string_view kDefaultGraphqlUrl = "https://api.graphql.imdb.com/";

struct SourcesSettings {
    // EPISODE_SOURCES: the sources asked on a first sight, in order (comma-separated names).
    std::vector<std::string> order{"pages", "graphql", "datasets"};
    std::string graphqlUrl{kDefaultGraphqlUrl};  // GRAPHQL_URL
    CrawlBudget budget;
};

}  // namespace showdial::app
