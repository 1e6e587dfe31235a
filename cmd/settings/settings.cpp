/*
 * Turns named text values into the typed records the server starts with. Each reader starts from a
 * record holding its own defaults, asks the lookup for its variables and overwrites the fields
 * that were set to something readable. The lookup is the sole input apart from the host name and
 * process id, so a table can stand in for the environment. ReadServer runs the readers in turn and
 * then fills the fields that depend on more than one record, which is why those assignments come
 * after the readers that replace whole records.
 */
#include "cmd/settings/settings.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/settings/values.hpp"
#include "platform/log/log.hpp"
#include "platform/unicode/unicode.hpp"

namespace showdial::settings {
namespace {

using namespace std::chrono_literals;

// SplitNames reads a comma-separated list, each name trimmed, empty names left out.
std::vector<std::string> SplitNames(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string name(platform::unicode::TrimSpace(text.substr(0, comma)));
        if (!name.empty()) names.push_back(std::move(name));
        // Without a comma the piece just taken was the rest of the text, so there is nothing left
        // to cut off.
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return names;
}

// The least value is checked on the exact duration and the cast to the coarser unit comes after.
// With a least of 1ms, "1500us" passes and is cut to 1ms, while "10us" is refused and the fallback
// is used.
template <class Span>
Span DurationIn(const Lookup& lookup, std::string_view name, Span fallback, Span least) {
    return std::chrono::duration_cast<Span>(Duration(lookup, name, fallback, least));
}

}  // namespace

// The page texts are stored just as the lookup gives them, with no check and no WARN line, so an
// unset variable leaves its field empty.
app::CrawlSettings ReadCrawl(const Lookup& lookup) {
    app::CrawlSettings s;
    s.visitUrl = lookup("VISIT_URL");
    s.episodesUrl = lookup("IMDB_EPISODES_URL");
    s.titleSelector = lookup("TITLE_SELECTOR");
    s.seasonSelector = lookup("SEASON_SELECTOR");
    s.cards.card = lookup("EPISODE_CARD_SELECTOR");
    s.cards.heading = lookup("SEASON_EPISODE_AND_TITLE_SELECTOR");
    s.cards.released = lookup("RELEASED_DATE_SELECTOR");
    s.cards.plot = lookup("PLOT_SELECTOR");
    s.cards.rating = lookup("STAR_RATING_SELECTOR");
    s.cards.votes = lookup("VOTE_COUNT_SELECTOR");
    s.userAgent = lookup("CRAWL_USER_AGENT");
    s.proxy = platform::crawl::ProxySettings::FromLookup(lookup);
    return s;
}

app::SourcesSettings ReadSources(const Lookup& lookup) {
    app::SourcesSettings s;
    std::vector<std::string> order = SplitNames(lookup("EPISODE_SOURCES"));
    // A list of nothing but blanks and commas, such as " , ", yields no names and keeps the
    // default order.
    if (!order.empty()) s.order = std::move(order);
    if (std::string url = lookup("GRAPHQL_URL"); !url.empty()) s.graphqlUrl = std::move(url);
    s.budget.maxSeasons = Count<std::int64_t>(lookup, "CRAWL_MAX_SEASONS", s.budget.maxSeasons, 1);
    s.budget.maxEpisodes = Count<std::int64_t>(lookup, "CRAWL_MAX_EPISODES", s.budget.maxEpisodes, 1);
    s.budget.maxTime = DurationIn<std::chrono::milliseconds>(lookup, "CRAWL_MAX_TIME", s.budget.maxTime, 1ms);
    return s;
}

platform::http::Config ReadHTTP(platform::http::Config config, const Lookup& lookup) {
    // A least of 1ns lets through any positive duration, so "0s" and "-1s" both fall back to the
    // value the caller passed in.
    config.headTimeout = Duration(lookup, "HTTP_HEAD_TIMEOUT", config.headTimeout, 1ns);
    config.idleTimeout = Duration(lookup, "HTTP_IDLE_TIMEOUT", config.idleTimeout, 1ns);
    config.writeTimeout = Duration(lookup, "HTTP_WRITE_TIMEOUT", config.writeTimeout, 1ns);
    config.maxConnsPerClient = Count<std::size_t>(lookup, "HTTP_MAX_CONNS_PER_CLIENT", config.maxConnsPerClient, 0);
    config.ioThreads = Count<unsigned>(lookup, "HTTP_IO_THREADS", config.ioThreads, 0);
    return config;
}

std::string ReadHTTPAddress(const Lookup& lookup) {
    static constexpr std::string_view kDefault = ":8080";
    std::string text = lookup("HTTP_ADDR");
    if (text.empty()) return std::string(kDefault);
    // Only the form is judged here, nothing is bound yet. A bare "8080" or a host name such as
    // "localhost:8080" is refused and replaced by the default.
    if (platform::http::CheckListenAddress(text)) return text;
    LogInvalid("HTTP_ADDR", text, kDefault);
    return std::string(kDefault);
}

show::PageSettings ReadPage(const Lookup& lookup) {
    show::PageSettings s;
    // A deadline below a millisecond is one millisecond: the database's time-outs count in them.
    const std::chrono::nanoseconds deadline = Duration(lookup, "DB_REQUEST_TIMEOUT", s.dbTimeout, 1ns);
    // The least above is 1ns, so "10us" is accepted, cast to 0ms and raised to 1ms here, where
    // CRAWL_MAX_TIME would refuse it.
    s.dbTimeout = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline), 1ms);
    s.firstSightLimit = Count<std::size_t>(lookup, "FIRST_SIGHT_LIMIT", s.firstSightLimit, 1);
    s.cacheBytes = Count<std::size_t>(lookup, "PAGE_CACHE_BYTES", s.cacheBytes, 0);
    s.popularityFlush = DurationIn<std::chrono::milliseconds>(lookup, "POPULARITY_FLUSH", s.popularityFlush, 0ms);
    s.showMemoryEntries = Count<std::size_t>(lookup, "SHOW_MEMORY_ENTRIES", s.showMemoryEntries, 0);
    s.dataBytes = Count<std::size_t>(lookup, "PAGE_DATA_BYTES", s.dataBytes, 0);
    return s;
}

service::Settings ReadService(const Lookup& lookup) {
    service::Settings s;
    s.shutdownGrace = DurationIn<std::chrono::milliseconds>(lookup, "SHUTDOWN_GRACE", s.shutdownGrace, 0ms);
    // The match is exact: "no" or "False" is neither word, so it logs the WARN line and leaves the
    // metrics on.
    if (const std::string metrics = lookup("METRICS"); metrics == "false") {
        s.metrics = false;
    } else if (!metrics.empty() && metrics != "true") {
        LogInvalid("METRICS", metrics, "true");
    }
    return s;
}

refresh::Config ReadRefresh(const Lookup& lookup) {
    refresh::Config config;
    if (auto after = refresh::ParseRefreshAfter(lookup("REFRESH_AFTER"))) {
        config.after = *after;
    } else {
        platform::log::Error("refreshing is off", {{"error", after.error()}});
        // Zero is the off value, set explicitly because the record's own default would keep
        // refreshing on.
        config.after = std::chrono::nanoseconds(0);
    }
    return config;
}

search::Config ReadSearch(const Lookup& lookup) {
    search::Config config;
    if (std::string url = lookup("SUGGEST_URL"); !url.empty()) config.suggest.urlTemplate = std::move(url);
    config.suggest.proxy = platform::crawl::ProxySettings::FromLookup(lookup);
    return config;
}

datasets::ImportOptions ReadImport(const Lookup& lookup) {
    datasets::ImportOptions options;
    options.dataSource = lookup("DATASOURCE");
    if (std::string url = lookup("DATASETS_URL"); !url.empty()) options.baseUrl = std::move(url);
    const auto proxy = platform::crawl::ProxySettings::FromLookup(lookup);
    options.http.httpProxy = proxy.http;
    options.http.httpsProxy = proxy.https;
    options.http.noProxy = proxy.noProxy;
    return options;
}

// The fallback of zero lies below the least of 1ns on purpose: zero means off but cannot be asked
// for, so "0" logs a WARN line whose default reads "off".
std::chrono::nanoseconds ReadDatasetsEvery(const Lookup& lookup) {
    return Duration(lookup, "DATASETS_EVERY", std::chrono::nanoseconds(0), 1ns, "off");
}

Replica ReadReplica(const Lookup& lookup) {
    Replica r;
    r.dataSource = lookup("DATASOURCE_REPLICA");
    r.settings.maxLag = DurationIn<std::chrono::milliseconds>(lookup, "REPLICA_MAX_LAG", r.settings.maxLag, 1ms);
    return r;
}

std::string ReadInstanceName(const Lookup& lookup) {
    if (std::string name(platform::unicode::TrimSpace(lookup("INSTANCE_NAME"))); !name.empty()) return name;
    std::array<char, 256> host{};
    // The last byte is held back from gethostname and the array starts zeroed, so even a name cut
    // short ends in a zero byte. A failed call leaves an empty name, and the fixed one below is
    // used.
    if (gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
    const std::string base = host[0] != '\0' ? std::string(host.data()) : std::string("showdial");
    return base + "-" + std::to_string(getpid());
}

std::string ReadPublicURL(const Lookup& lookup) {
    std::string url = lookup("PUBLIC_URL");
    if (url.empty()) return kDefaultPublicURL;
    while (url.size() > 1 && url.back() == '/') url.pop_back();
    std::string_view scheme;
    if (url.starts_with("https://")) {
        scheme = "https://";
    } else if (url.starts_with("http://")) {
        scheme = "http://";
    }
    // Pages put it inside attributes: nothing that could leave one or start another address.
    const bool plain = url.find_first_of(" \t\r\n\"'<>`\\?#") == std::string::npos;
    if (!scheme.empty() && url.size() > scheme.size() && url[scheme.size()] != '/' && plain) return url;
    LogInvalid("PUBLIC_URL", url, kDefaultPublicURL);
    return kDefaultPublicURL;
}

Server ReadServer(const basekit::app::App& base, const Lookup& lookup) {
    auto extended = std::make_shared<app::ExtendedApp>();
    // Assigning through a reference to the base class copies the toolkit's part alone; the crawl
    // and the sources are filled in next, before the record is shared as const.
    static_cast<basekit::app::App&>(*extended) = base;
    extended->Crawl = ReadCrawl(lookup);
    extended->Sources = ReadSources(lookup);
    Server server;
    server.app = std::move(extended);
    server.http = ReadHTTP({}, lookup);
    server.httpAddress = ReadHTTPAddress(lookup);
    server.page = ReadPage(lookup);
    server.keptPageBytes = Count<std::size_t>(lookup, "KEPT_PAGE_BYTES", server.keptPageBytes, 0);
    server.service = ReadService(lookup);
    server.refresh = ReadRefresh(lookup);
    server.search = ReadSearch(lookup);
    server.datasets = ReadImport(lookup);
    server.datasets.dataSource = base.Database.DataSource;  // the toolkit's DATASOURCE, read once
    server.datasetsEvery = ReadDatasetsEvery(lookup);
    server.replica = ReadReplica(lookup);
    // Set after ReadPage, whose result replaces the whole page record.
    server.page.instance = ReadInstanceName(lookup);
    // A waiter gives the crawling instance as long as every source of its chain may take, and
    // the store's deadline.
    const auto sources = std::max<std::size_t>(1, server.app->Sources.order.size());
    // With the defaults of 120s, three sources and a 5s deadline, the wait is 3 * 120s + 5s =
    // 365s.
    server.page.firstSightWait =
        server.app->Sources.budget.maxTime * static_cast<std::int64_t>(sources) + server.page.dbTimeout;
    server.publicURL = ReadPublicURL(lookup);
    return server;
}

}  // namespace showdial::settings
