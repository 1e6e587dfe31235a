// Source "graphql": the site's GraphQL API at GRAPHQL_URL. A first request asks for the title, the
// series' facts (years, genres, its own rating) and the seasons it lists; then each season is
// asked for with its own filter ("unknown" for the episodes without a season, stored as season 0),
// a page of up to 250 episodes at a time, following the end cursor while the API says there is a
// next page. Paging ends in failure when the API repeats a cursor or gives a page with no episode
// not seen before ("the API repeated a cursor", "the API gave no new episode"). Seasons
// are asked for up to four at a time, each worker on its own HTTP client; only the host of
// GRAPHQL_URL is ever contacted, through the proxy settings and with the crawl's time and size
// limits per request.
#pragma once

#include <string>

#include "internal/app/settings.hpp"
#include "internal/sources/source.hpp"
#include "platform/crawl/url.hpp"
#include "platform/error/error.hpp"

namespace showdial::sources {

// The User-Agent sent when CRAWL_USER_AGENT is unset: the API answers browsers.
extern const std::string_view kBrowserUserAgent;

class GraphqlSource final : public Source {
public:
    // url is GRAPHQL_URL; crawl gives the user agent, the proxy and the per-request limits.
    GraphqlSource(std::string url, const app::CrawlSettings& crawl, app::CrawlBudget budget);

    std::string_view Name() const override { return "graphql"; }

    // Fetch fails as a whole when any request fails: a show is stored complete or not at all.
    std::expected<Show, Failure> Fetch(std::string_view ttid) override;

private:
    platform::Result<platform::crawl::ParsedUrl> url_;
    std::string userAgent_;
    platform::crawl::ProxySettings proxy_;
    std::chrono::milliseconds timeout_;
    std::size_t maxBodySize_;
    app::CrawlBudget budget_;
};

}  // namespace showdial::sources
