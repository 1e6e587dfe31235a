/*
 * Fetches a show from a GraphQL endpoint: one request for the title and its seasons, then pages of
 * episodes for each season. Up to four workers, the calling thread among them, share the seasons
 * through an atomic counter, each with its own Client. One deadline covers the whole fetch, and
 * budgets limit seasons and episodes. The first failure stops the workers and becomes the result,
 * so a partly read show is not returned. Results are stored per season and joined only after the
 * threads have ended.
 */
#include "internal/sources/graphql.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "internal/sources/graphql_answer.hpp"
#include "internal/sources/http_failure.hpp"
#include "platform/crawl/transport.hpp"
#include "platform/log/log.hpp"

namespace showdial::sources {

// Used when the crawl settings leave the user agent empty.
const std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";

namespace {

namespace crawl = platform::crawl;
using Clock = std::chrono::steady_clock;
// Upper limit on simultaneous requests for one show, counting the calling thread.
constexpr int kParallel = 4;

bool IsHtml(const crawl::Response& r) {
    std::string type = r.contentType;
    // The unsigned char parameter matters: tolower is undefined for negative char values.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type.find("html") != std::string::npos;
}

// Client is one worker's connection to the API: its own curl handle, the shared settings.
class Client {
public:
    // The address and user agent are held by reference, so the source that owns them must outlive
    // the client; Fetch joins its workers before it returns.
    Client(const crawl::ParsedUrl& url, const std::string& userAgent, const crawl::ProxySettings& proxy,
           std::chrono::milliseconds timeout, std::size_t maxBodySize, Clock::time_point deadline)
        : url_(url), userAgent_(userAgent), timeout_(timeout), maxBodySize_(maxBodySize), deadline_(deadline) {
        // If no transport can be created the pointer stays null, and Post reports that as a
        // failure on each call.
        if (auto transport = crawl::Transport::Create(proxy)) transport_ = std::move(*transport);
    }

    // Post sends one query and reads its JSON answer, or says why there is none.
    std::expected<nlohmann::json, Failure> Post(const std::string& body) {
        if (!transport_) return std::unexpected(Failure{FailureKind::Unavailable, "no HTTP client"});
        // Rounded up, so a remainder of 0.3 ms counts as 1 ms and only a deadline really reached
        // gives 0 or less.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) return std::unexpected(Failure{FailureKind::Unavailable, "over the time budget"});
        crawl::Request request;
        request.SetHeader("Content-Type", "application/json");
        request.SetHeader("Accept", "application/json");
        request.SetHeader("x-imdb-client-name", "imdb-web-next");
        request.SetHeader("Origin", "https://www.imdb.com");
        request.SetHeader("Referer", "https://www.imdb.com/");
        request.SetHeader("User-Agent", userAgent_);
        // A request gets its own timeout or what is left of the budget, whichever is shorter. The
        // extra millisecond lets a request cut off by the budget end past the deadline, where
        // overTime can recognise it.
        const crawl::TransportLimits limits{std::min(timeout_, left + std::chrono::milliseconds(1)), maxBodySize_, 1};
        auto answer = transport_->Post(std::move(request), url_, limits, body);
        if (!answer) {
            LogVisitFailure(url_.url, 0, answer.error().message);
            return std::unexpected(Failure{FailureKind::Unavailable, answer.error().message});
        }
        return Read(*answer);
    }

private:
    std::expected<nlohmann::json, Failure> Read(const crawl::Response& r) const {
        const std::string prefix = "POST " + url_.url + ": ";
        auto fail = [&](FailureKind kind, std::string text) {
            LogVisitFailure(url_.url, r.status, text);
            return std::unexpected(Failure{kind, prefix + text});
        };
        // The firewall's header marks its every answer (a challenge, a captcha, a block),
        // whatever the status it came with.
        if (r.Header("x-amzn-waf-action"))
            return fail(FailureKind::Blocked, "a bot challenge (status " + std::to_string(r.status) + ")");
        if (r.status < 200 || r.status > 299) {
            std::string text = "status " + std::to_string(r.status);
            if (r.status == 403 && IsHtml(r)) text += ", an HTML page";
            // A 404 from the endpoint says nothing about the title: the address is wrong.
            const FailureKind kind = r.status == 404 ? FailureKind::Unavailable : KindOfStatus(r.status);
            return fail(kind, text);
        }
        // A cut answer is no answer: what it lacks cannot be told from what the show lacks.
        if (r.truncated) {
            const std::string text = "page over " + std::to_string(maxBodySize_) + " bytes";
            platform::log::Warn("visit failed", {{"url", url_.url}, {"status", r.status}, {"error", text}});
            return std::unexpected(Failure{FailureKind::Unavailable, prefix + text});
        }
        if (r.body.empty())
            return fail(FailureKind::Blocked, "an empty answer (status " + std::to_string(r.status) + ")");
        // With exceptions turned off, bad input comes back as a discarded value, which has to be
        // tested before use.
        nlohmann::json parsed = nlohmann::json::parse(r.body, nullptr, false);
        if (parsed.is_discarded()) {
            // HTML in a successful answer is taken for a block page; other text that is no JSON
            // only means the endpoint is of no use now.
            return fail(IsHtml(r) ? FailureKind::Blocked : FailureKind::Unavailable, "the answer is no JSON");
        }
        return parsed;
    }

    const crawl::ParsedUrl& url_;
    const std::string& userAgent_;
    std::chrono::milliseconds timeout_;
    std::size_t maxBodySize_;
    Clock::time_point deadline_;
    std::unique_ptr<crawl::Transport> transport_;
};

// Whole seconds are written as such, so 90000 ms gives "90s" while 1500 ms stays "1500ms".
std::string DurationText(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
    return std::to_string(d.count()) + "ms";
}

}  // namespace

// A bad address does not fail here; the parse error is kept in url_ and reported by each Fetch.
GraphqlSource::GraphqlSource(std::string url, const app::CrawlSettings& crawl, app::CrawlBudget budget)
    : url_(crawl::ParseUrl(url)),
      userAgent_(crawl.userAgent.empty() ? std::string(kBrowserUserAgent) : crawl.userAgent),
      proxy_(crawl.proxy),
      timeout_(crawl.timeout),
      maxBodySize_(crawl.maxBodySize),
      budget_(budget) {}

std::expected<Show, Failure> GraphqlSource::Fetch(std::string_view ttid) {
    if (!url_) return std::unexpected(Failure{FailureKind::Unavailable, "GRAPHQL_URL: " + url_.error().message});
    const auto deadline = Clock::now() + budget_.maxTime;
    // Past the deadline the budget is named as the cause, whatever the request itself reported,
    // because a request cut short by it would otherwise look like a network fault.
    auto overTime = [&](Failure f) {
        if (Clock::now() >= deadline)
            return Failure{FailureKind::Unavailable, "over the time budget of " + DurationText(budget_.maxTime)};
        return f;
    };
    Client first(*url_, userAgent_, proxy_, timeout_, maxBodySize_, deadline);
    auto answer = first.Post(graphql::TitleRequest(ttid));
    if (!answer) return std::unexpected(overTime(std::move(answer.error())));
    auto title = graphql::ReadTitle(*answer, ttid);
    if (!title) return std::unexpected(title.error());
    if (title->seasons.empty()) return std::unexpected(Failure{FailureKind::NotFound, "the title lists no season"});
    // Checked before any season is requested, so a show over the limit costs a single request.
    if (static_cast<std::int64_t>(title->seasons.size()) > budget_.maxSeasons) {
        return std::unexpected(Failure{FailureKind::Unavailable,
                                       "over the budget of " + std::to_string(budget_.maxSeasons) +
                                           " seasons (the show lists " + std::to_string(title->seasons.size()) + ")"});
    }

    // Each worker takes the next season; episodes are kept per season and joined in order.
    const std::vector<graphql::SeasonFilter>& seasons = title->seasons;
    // Sized up front and never resized while the workers run. Each index is handed to one worker
    // only, so the inner lists need no lock.
    std::vector<std::vector<Episode>> perSeason(seasons.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::int64_t> count{0};
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::optional<Failure> failure;
    // Keeps the first failure and drops later ones. It is stored before stop is set, so a worker
    // that leaves because of stop can rely on a failure being there.
    auto fail = [&](Failure f) {
        std::lock_guard lock(mu);
        if (!failure) failure = std::move(f);
        stop = true;
    };
    auto work = [&](Client& client) {
        // The atomic increment gives each worker a different season; running past the end simply
        // ends the loop.
        for (std::size_t i; !stop && (i = next++) < seasons.size();) {
            const graphql::SeasonFilter& season = seasons[i];
            std::optional<std::string> after;
            // What this season's paging has seen: the cursors followed and the episodes read. An
            // API that hands out a cursor again, or a page of nothing new, would be asked for ever.
            std::set<std::string> cursors, ids;
            std::set<std::pair<std::int32_t, std::int32_t>> numbers;
            for (;;) {
                auto page = client.Post(graphql::SeasonRequest(ttid, season.filter, after));
                if (!page) return fail(overTime(std::move(page.error())));
                auto read = graphql::ReadEpisodePage(*page, season.number, ttid);
                if (!read) return fail(std::move(read.error()));
                std::size_t fresh = 0;
                for (const Episode& e : read->episodes) {
                    // An episode is known by its title id, else by season and number. One with
                    // neither counts as new each time, and then the cursor check below is what
                    // ends a loop.
                    if (!e.ttid.empty() ? ids.insert(e.ttid).second
                                        : e.episode == 0 || numbers.emplace(e.season, e.episode).second) {
                        ++fresh;
                    }
                }
                // The count runs over all seasons and includes repeats. Reaching the budget
                // exactly is allowed: with a limit of 100, a sum of 100 passes and 101 fails.
                if ((count += static_cast<std::int64_t>(read->episodes.size())) > budget_.maxEpisodes) {
                    return fail(Failure{FailureKind::Unavailable,
                                        "over the budget of " + std::to_string(budget_.maxEpisodes) + " episodes"});
                }
                // Moving empties the page's episodes, so this must come after the loop that reads
                // their ids.
                std::move(read->episodes.begin(), read->episodes.end(), std::back_inserter(perSeason[i]));
                // Tested before the two checks below, so a last page that brings nothing new ends
                // the season normally.
                if (!read->hasNextPage || read->endCursor.empty()) break;
                if (fresh == 0) return fail(Failure{FailureKind::Unavailable, "the API gave no new episode"});
                // Catches longer cycles as well: for cursors A, B, A the third insert fails.
                if (!cursors.insert(read->endCursor).second) {
                    return fail(Failure{FailureKind::Unavailable, "the API repeated a cursor"});
                }
                // Leaves this season incomplete, which does no harm because a recorded failure
                // discards the whole result.
                if (stop) return;
                after = read->endCursor;
            }
        }
    };
    // The calling thread works too: ten seasons give three helpers, one season gives none. The
    // list is not empty here, so the result cannot be negative.
    const int helpers = std::min<int>(kParallel, static_cast<int>(seasons.size())) - 1;
    std::vector<std::thread> threads;
    for (int i = 0; i < helpers; ++i) {
        threads.emplace_back([&] {
            Client client(*url_, userAgent_, proxy_, timeout_, maxBodySize_, deadline);
            work(client);
        });
    }
    work(first);
    // The workers refer to local variables of this function, so they must end before it returns,
    // and before failure and perSeason are read without the lock.
    for (auto& t : threads) t.join();
    if (failure) return std::unexpected(std::move(*failure));

    Show show;
    show.title = std::move(title->title);
    show.startYear = title->startYear;
    show.endYear = title->endYear;
    show.genres = std::move(title->genres);
    show.seriesRating = title->rating;
    show.seriesVotes = title->votes;
    // Joined by index, so episodes follow the title's season order whichever worker finished
    // first.
    for (auto& season : perSeason) std::move(season.begin(), season.end(), std::back_inserter(show.episodes));
    if (show.episodes.empty()) return std::unexpected(Failure{FailureKind::NotFound, "no episode in any season"});
    show.source = "graphql";
    return show;
}

}  // namespace showdial::sources
