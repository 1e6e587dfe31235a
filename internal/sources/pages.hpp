// Source "pages": the crawl of the site's own pages (the show's episode list, then each season's
// page), as the scraper does it, with its outcome turned into episodes or a typed failure.
#pragma once

#include "internal/app/settings.hpp"
#include "internal/scraper/scrape.hpp"
#include "internal/sources/source.hpp"

namespace showdial::sources {

class PagesSource final : public Source {
public:
    PagesSource(app::CrawlSettings settings, app::CrawlBudget budget);

    std::string_view Name() const override { return "pages"; }

    // Fetch: at least one episode is a show (a season that failed leaves a gap, as it always
    // has). Otherwise the first failed visit says why: the show page's, else a season's; a crawl
    // over its budget is unavailable, and so is one with a page over the body cap (nothing of it
    // is stored); pages that answered but held no episode are not_found.
    std::expected<Show, Failure> Fetch(std::string_view ttid) override;

private:
    scraper::Scraper scraper_;
    app::CrawlBudget budget_;
};

// FromScrape is Fetch's verdict over a finished crawl; pure, for tests.
std::expected<Show, Failure> FromScrape(scraper::ScrapeResult scraped);

}  // namespace showdial::sources
