// ScraperFinder: the show page's EpisodeFinder over today's page crawl (scraper::ScrapeEpisodes),
// until the chain of sources takes its place in main. A crawl that finds no episode is "not
// found" (the page answers 404), as the crawl cannot tell a missing show from an unreadable one.
#pragma once

#include "internal/sources/source.hpp"

namespace showdial {

class ScraperFinder final : public sources::EpisodeFinder {
public:
    std::expected<sources::Show, sources::ChainFailure> Find(std::string_view ttid) override;
};

}  // namespace showdial
