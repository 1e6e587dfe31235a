#include "internal/scraper/scrape.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <set>

#include "internal/scraper/extract.hpp"
#include "internal/scraper/url_template.hpp"
#include "platform/crawl/collector.hpp"
#include "platform/crawl/url.hpp"
#include "platform/log/log.hpp"
#include "platform/unicode/unicode.hpp"

namespace showdial::scraper {
namespace {

namespace crawl = platform::crawl;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// ParseSeason accepts a decimal integer with an optional sign and nothing else.
bool ParseSeason(std::string_view text, std::int64_t& out) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

ScrapeResult ScrapeEpisodes(std::string_view ttImdb) {
    return detail::scrapeEpisodes(ttImdb, std::chrono::seconds(10));
}

ScrapeResult detail::scrapeEpisodes(std::string_view ttImdb, std::chrono::milliseconds timeout) {
    crawl::Options options;
    options.allowedHosts = {"www.imdb.com", "imdb.com"};
    options.timeout = timeout;
    crawl::Collector collector(std::move(options));
    collector.OnRequest([](crawl::Request& request) { request.SetHeader("Accept-Language", "en-US"); });

    ScrapeResult result;
    std::vector<std::int64_t> seasons;
    const std::string id = crawl::EscapePathSegment(ttImdb);

    collector.OnHTML(Env("SEASON_SELECTOR"), [&](const platform::html::Element& element) {
        std::int64_t season = 0;
        if (ParseSeason(platform::unicode::TrimSpace(element.Text()), season)) seasons.push_back(season);
    });
    collector.OnHTML(Env("TITLE_SELECTOR"),
                     [&](const platform::html::Element& element) { result.title = element.Text(); });
    collector.OnScraped([&](const crawl::Response&) {
        platform::log::Value::List read;
        for (std::int64_t s : seasons) read.push_back(std::to_string(s));
        platform::log::Info("scraped seasons", {{"seasons", std::move(read)}});

        std::set<std::int64_t> seasonMap;
        std::vector<std::int64_t> uniqueSeasons;
        for (std::int64_t s : seasons) {
            if (seasonMap.insert(s).second) uniqueSeasons.push_back(s);
        }
        std::sort(uniqueSeasons.begin(), uniqueSeasons.end());

        crawl::Collector episodeCollector = collector.Clone();
        episodeCollector.OnResponse([&](const crawl::Response& response) {
            platform::log::Info("response", {{"url", response.url}});
            auto episodes = extractEpisodesFromSeason(response.body);
            std::move(episodes.begin(), episodes.end(), std::back_inserter(result.allSeasons));
        });
        for (std::int64_t season : uniqueSeasons) {
            std::string url = ExpandTemplate(Env("IMDB_EPISODES_URL"), {id, season});
            platform::log::Info("visiting season", {{"url", url}});
            (void)episodeCollector.Visit(url);  // a failed season leaves a gap; the crawl goes on
        }
        episodeCollector.Wait();
    });

    (void)collector.Visit(ExpandTemplate(Env("VISIT_URL"), {id}));
    collector.Wait();
    platform::log::Info("scraped all seasons", {{"length", result.allSeasons.size()}});
    return result;
}

}  // namespace showdial::scraper
