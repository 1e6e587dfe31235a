/*
 * Crawls one show: its main page gives title, facts and season numbers, then the season pages give
 * the episodes. Scrape registers callbacks on a collector and visits the show page; once that page
 * is scraped, the last callback removes duplicate seasons, checks the season budget and runs a
 * SeasonCrawl. Its workers share a season counter and an episode total, and write to separate
 * slots that are joined in season order afterwards. Failed pages become VisitFailure entries and
 * do not stop the other seasons, while a broken budget empties the episode list and is named in
 * overBudget.
 */
#include "internal/scraper/scrape.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <set>
#include <thread>

#include "internal/scraper/url_template.hpp"
#include "platform/crawl/collector.hpp"
#include "platform/crawl/url.hpp"
#include "platform/log/log.hpp"
#include "platform/unicode/unicode.hpp"

namespace showdial::scraper {
namespace {

namespace crawl = platform::crawl;
namespace log = platform::log;

// ParseSeason accepts a decimal integer with an optional sign and nothing else.
bool ParseSeason(std::string_view text, std::int64_t& out) {
    // from_chars takes a minus but no plus, so the plus is removed here. The digit check then
    // keeps "+-5" from being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// The firewall's header marks its every answer (challenge, captcha, block), whatever the status.
bool IsChallenge(const crawl::Response& response) {
    // An empty body counts as a challenge even without the header.
    return response.Header("x-amzn-waf-action") || response.body.empty();
}

// Logs the status when there is one, otherwise the error text. A challenge with a nonzero status
// is therefore logged by status alone; its description stays in the failure's error field.
void LogFailure(const VisitFailure& f) {
    if (f.truncated) {
        log::Warn("visit failed", {{"url", f.url}, {"error", f.error}});
    } else if (f.status != 0) {
        log::Warn("visit failed", {{"url", f.url}, {"status", f.status}});
    } else {
        log::Warn("visit failed", {{"url", f.url}, {"error", f.error}});
    }
}

// The fields are filled by position: url, status, error, waf, showPage, deadline. truncated is not
// among them and is set separately where needed.
VisitFailure FromError(const crawl::VisitError& e, bool showPage) {
    return VisitFailure{e.url, e.status, e.error, e.waf, showPage, e.deadline};
}

// A page cut at the body cap: what it lacks cannot be told from what the show lacks.
VisitFailure FromTruncated(const crawl::Response& r, std::size_t cap, bool showPage) {
    VisitFailure f{r.url, 0, "page over " + std::to_string(cap) + " bytes", false, showPage, false};
    f.truncated = true;
    return f;
}

// A page the parser gave up on: past the deadline the time budget has ended the crawl; any other
// failure (too many elements) leaves cards that cannot be told, so the crawl fails as for a cut page.
VisitFailure FromUnparsed(const crawl::Response& r, const platform::Error& e) {
    // showPage is false because only season pages go through card extraction. A deadline error
    // sets deadline and leaves truncated false; "page too complex" does the reverse.
    VisitFailure f{r.url, 0, e.message, false, false, platform::IsDeadline(e)};
    f.truncated = !f.deadline;
    return f;
}

// The waf field is true for an empty page as well; only the message tells the two apart.
VisitFailure FromChallenge(const crawl::Response& r, bool showPage) {
    const bool waf = r.Header("x-amzn-waf-action") != nullptr;
    std::string what = waf ? "a bot challenge" : "an empty page";
    return VisitFailure{r.url, r.status, "GET " + r.url + ": " + what + " (status " + std::to_string(r.status) + ")",
                        true,  showPage, false};
}

// SeasonCrawl fetches the season pages of one show with a few collectors at once. Each worker
// takes the next season in ascending order, so the pages are asked for in that order; the
// episodes are kept per season and joined in order at the end.
class SeasonCrawl {
public:
    SeasonCrawl(const CardReader& cards, const app::CrawlSettings& settings, const ScrapeLimits& limits, std::string id,
                std::vector<std::int64_t> seasons)
        : cards_(cards),
          settings_(settings),
          limits_(limits),
          id_(std::move(id)),
          seasons_(std::move(seasons)),
          episodes_(seasons_.size()),
          failures_(seasons_.size()) {}

    // Blocks until every season is taken and all workers are done. The calling thread works too,
    // so one thread fewer is started: with parallel 4 and 2 seasons the clamp gives 2 workers,
    // hence 1 helper. The season list must not be empty, or the clamp's upper bound would fall
    // below its lower one.
    void Run(const crawl::Collector& origin) {
        const int helpers = std::clamp<int>(limits_.parallel, 1, static_cast<int>(seasons_.size())) - 1;
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(helpers));
        // The fork is made on the calling thread, before the new thread starts, and each thread
        // owns its collector because Work registers callbacks on it.
        for (int i = 0; i < helpers; ++i) threads.emplace_back([this, fork = origin.Fork()]() mutable { Work(fork); });
        crawl::Collector own = origin.Clone();
        Work(own);
        for (auto& t : threads) t.join();
    }

    bool OverEpisodes() const { return over_.load(); }
    std::int64_t Episodes() const { return count_.load(); }

    // Moves the slots out, so it may be called once, and only after Run has joined the workers.
    // Failures come out in season order, whatever order they happened in.
    void Collect(ScrapeResult& result) {
        for (auto& season : episodes_) std::move(season.begin(), season.end(), std::back_inserter(result.allSeasons));
        for (auto& f : failures_) {
            if (f) result.failures.push_back(std::move(*f));
        }
    }

private:
    void Work(crawl::Collector& collector) {
        // The callbacks capture this by reference to find their slot, so those of one visit must
        // finish before the loop takes the next season.
        std::size_t current = 0;
        collector.OnResponse([&](const crawl::Response& response) {
            log::Info("response", {{"url", response.url}});
            if (response.truncated) {
                failures_[current] = FromTruncated(response, settings_.maxBodySize, false);
                LogFailure(*failures_[current]);
                return;
            }
            if (IsChallenge(response)) {
                failures_[current] = FromChallenge(response, false);
                LogFailure(*failures_[current]);
            }
            auto episodes = cards_.Extract(response.body, {.deadline = limits_.deadline});
            if (!episodes) {
                failures_[current] = FromUnparsed(response, episodes.error());
                LogFailure(*failures_[current]);
                return;
            }
            // The addition is atomic and yields the new total. With maxEpisodes 100, a total of
            // 100 passes and 101 sets over_; other workers finish their current page and then
            // stop.
            if ((count_ += static_cast<std::int64_t>(episodes->size())) > limits_.maxEpisodes) over_ = true;
            episodes_[current] = std::move(*episodes);
        });
        collector.OnError([&](const crawl::VisitError& e) {
            failures_[current] = FromError(e, false);
            LogFailure(*failures_[current]);
        });
        while (!over_) {
            // Declared outside the locked block so that the visit runs with pick_ released;
            // holding it would fetch the seasons one at a time.
            std::string url;
            {
                // Taking a season and saying so are one step, so the log names the seasons in
                // the order they were taken.
                const std::lock_guard pick(pick_);
                // Each worker's final take moves next_ past the end, so it can exceed the number
                // of seasons.
                if ((current = next_++) >= seasons_.size()) break;
                url = ExpandTemplate(settings_.episodesUrl, {id_, seasons_[current]});
                log::Info("visiting season", {{"url", url}});
            }
            (void)collector.Visit(url);  // a failed season leaves a gap; the crawl goes on
        }
    }

    // These references are not owned; the objects behind them must outlive the crawl, which lives
    // inside one Scrape call.
    const CardReader& cards_;
    const app::CrawlSettings& settings_;
    const ScrapeLimits& limits_;
    const std::string id_;
    // Must stay declared before the slot vectors: members are initialized in declaration order and
    // both take their size from it.
    const std::vector<std::int64_t> seasons_;
    // One slot per season, each written by the one worker that took the season.
    std::vector<std::vector<Episode>> episodes_;
    // Empty means no failure was recorded. The vector is never resized during the crawl, so
    // workers can write different slots without a lock.
    std::vector<std::optional<VisitFailure>> failures_;
    std::mutex pick_;
    std::size_t next_ = 0;  // guarded by pick_
    std::atomic<std::int64_t> count_{0};
    std::atomic<bool> over_{false};
};

}  // namespace

// cards_ reads the member, since the parameter has been moved from; this needs settings_ to be
// declared before cards_.
Scraper::Scraper(app::CrawlSettings settings) : settings_(std::move(settings)), cards_(settings_.cards) {}

ScrapeResult Scraper::Scrape(std::string_view ttImdb, const ScrapeLimits& limits) const {
    crawl::Options options;
    options.allowedHosts = {"www.imdb.com", "imdb.com"};
    options.userAgent = settings_.userAgent;
    options.proxy = settings_.proxy;
    options.timeout = settings_.timeout;
    options.maxBodySize = settings_.maxBodySize;
    options.deadline = limits.deadline;
    crawl::Collector collector(std::move(options));
    collector.OnRequest([](crawl::Request& request) { request.SetHeader("Accept-Language", "en-US"); });

    ScrapeResult result;
    std::vector<std::int64_t> seasons;
    const std::string id = crawl::EscapePathSegment(ttImdb);

    // Set when the show page was cut, whose season list may be incomplete; the scraped callback
    // then starts no season crawl.
    bool showPageCut = false;
    collector.OnResponse([&](const crawl::Response& response) {
        if (response.truncated) {
            showPageCut = true;
            result.failures.push_back(FromTruncated(response, settings_.maxBodySize, true));
            LogFailure(result.failures.back());
            return;
        }
        if (!IsChallenge(response)) return;
        result.failures.push_back(FromChallenge(response, true));
        LogFailure(result.failures.back());
    });
    collector.OnError([&](const crawl::VisitError& e) {
        result.failures.push_back(FromError(e, true));
        LogFailure(result.failures.back());
    });
    collector.OnHTML(settings_.seasonSelector, [&](const platform::html::Element& element) {
        std::int64_t season = 0;
        // Text that is not a whole number is skipped. Duplicates are kept here and removed later.
        if (ParseSeason(platform::unicode::TrimSpace(element.Text()), season)) seasons.push_back(season);
    });
    // Each match overwrites the title, so the last one wins.
    collector.OnHTML(settings_.titleSelector,
                     [&](const platform::html::Element& element) { result.title = element.Text(); });
    collector.OnHTML(std::string(kJsonLdSelector),
                     [&](const platform::html::Element& element) { ReadJsonLd(element.Text(), result.facts); });
    // Elements are tried in turn until one is read successfully; later ones cannot overwrite its
    // years.
    bool yearsRead = false;
    collector.OnHTML(std::string(kYearsSelector), [&](const platform::html::Element& element) {
        if (!yearsRead) yearsRead = ReadYears(element.Text(), result.facts);
    });
    // The season crawl runs inside this callback and relies on the season callback having filled
    // the list by then.
    collector.OnScraped([&](const crawl::Response&) {
        if (showPageCut) return;
        log::Value::List read;
        for (std::int64_t s : seasons) read.push_back(std::to_string(s));
        log::Info("scraped seasons", {{"seasons", std::move(read)}});

        // Sorts and removes duplicates: 3, 2, 1, 1 becomes 1, 2, 3. The budget counts these, and
        // exactly maxSeasons is still allowed.
        std::set<std::int64_t> unique(seasons.begin(), seasons.end());
        if (static_cast<std::int64_t>(unique.size()) > limits.maxSeasons) {
            result.overBudget = "over the budget of " + std::to_string(limits.maxSeasons) +
                                " seasons (the show lists " + std::to_string(unique.size()) + ")";
            return;
        }
        if (unique.empty()) return;
        SeasonCrawl crawl(cards_, settings_, limits, id, std::vector<std::int64_t>(unique.begin(), unique.end()));
        crawl.Run(collector);
        // Returns before Collect, so neither the episodes nor the season failures of this crawl
        // reach the result.
        if (crawl.OverEpisodes()) {
            result.overBudget = "over the budget of " + std::to_string(limits.maxEpisodes) + " episodes";
            return;
        }
        crawl.Collect(result);
    });

    (void)collector.Visit(ExpandTemplate(settings_.visitUrl, {id}));
    // A visit cut off by the deadline is one sign of lateness; the clock is checked too, as time
    // can run out without a failed visit. An earlier budget message is kept.
    const bool late =
        std::any_of(result.failures.begin(), result.failures.end(), [](const VisitFailure& f) { return f.deadline; });
    if (result.overBudget.empty() && limits.deadline &&
        (late || std::chrono::steady_clock::now() >= *limits.deadline)) {
        result.overBudget = "over the time budget of " + limits.timeBudget;
    }
    // Title, facts and recorded failures stay in the result; only the episodes are dropped, so no
    // partial list is returned as complete.
    if (!result.overBudget.empty()) result.allSeasons.clear();
    log::Info("scraped all seasons", {{"length", result.allSeasons.size()}});
    return result;
}

}  // namespace showdial::scraper
