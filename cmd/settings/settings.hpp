// The program's one settings reader: it turns the environment (after basekit::app::New has
// loaded the .env file into it) into every settings record, once at start; the packages that use
// a record receive it and never look at the environment. A change needs a restart.
//
// Every reader here never fails: an unset or empty setting takes its default, and so does a value
// that does not read, with the one WARN line of values.hpp. REFRESH_AFTER is the exception the
// refresher documents: a value that does not read turns refreshing off, with an ERROR line.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "basekit/app/app.hpp"
#include "internal/app/app.hpp"
#include "internal/datasets/importer.hpp"
#include "internal/show/show_page.hpp"
#include "internal/refresh/config.hpp"
#include "internal/search/searcher.hpp"
#include "internal/service/settings.hpp"
#include "platform/crawl/transport.hpp"
#include "platform/http/server.hpp"
#include "platform/pg/read_route.hpp"
#include "platform/settings/lookup.hpp"

namespace showdial::settings {

using platform::settings::Lookup;

// The site's pages: the ten page variables, CRAWL_USER_AGENT and the proxies.
app::CrawlSettings ReadCrawl(const Lookup& lookup);
// EPISODE_SOURCES, GRAPHQL_URL and the first sight's budget (CRAWL_MAX_*).
app::SourcesSettings ReadSources(const Lookup& lookup);
// HTTP_HEAD_TIMEOUT, HTTP_IDLE_TIMEOUT, HTTP_WRITE_TIMEOUT and HTTP_MAX_CONNS_PER_CLIENT (0 for
// no cap) applied to `config`, whose values are the defaults.
platform::http::Config ReadHTTP(platform::http::Config config, const Lookup& lookup);
// HTTP_ADDR: where the server listens ("host:port", "[v6 host]:port", ":port" for every IPv4
// interface); ":8080" when unset or of another form.
std::string ReadHTTPAddress(const Lookup& lookup);
// DB_REQUEST_TIMEOUT, FIRST_SIGHT_LIMIT, PAGE_CACHE_BYTES (0 for no cache), POPULARITY_FLUSH (0:
// each answer after its increment's commit), SHOW_MEMORY_ENTRIES (0: no record kept) and
// PAGE_DATA_BYTES (0: derived from the cache's bytes).
show::PageSettings ReadPage(const Lookup& lookup);
// SHUTDOWN_GRACE and METRICS ("false" turns /metrics off, "true" keeps it).
service::Settings ReadService(const Lookup& lookup);
// REFRESH_AFTER: empty is the default, "0" is off.
refresh::Config ReadRefresh(const Lookup& lookup);
// SUGGEST_URL and the proxies.
search::Config ReadSearch(const Lookup& lookup);
// What both executables import with: DATASOURCE, DATASETS_URL and the proxies.
datasets::ImportOptions ReadImport(const Lookup& lookup);
// DATASETS_EVERY: how often the server imports the datasets itself; zero when it does not.
std::chrono::nanoseconds ReadDatasetsEvery(const Lookup& lookup);

// DATASOURCE_REPLICA (empty: no replica) and REPLICA_MAX_LAG.
struct Replica {
    std::string dataSource;
    platform::pg::ReplicaSettings settings;
};
Replica ReadReplica(const Lookup& lookup);
// INSTANCE_NAME, by default this host's name and the process id ("web1-4711").
std::string ReadInstanceName(const Lookup& lookup);
// PUBLIC_URL: the address the site is reached at, as the pages name it in links other sites keep
// (canonical, og:url, og:image): "http://" or "https://", a host, an optional port and path,
// without the trailing slash; anything else (or unset) is kDefaultPublicURL.
inline constexpr const char* kDefaultPublicURL = "http://127.0.0.1:8080";
std::string ReadPublicURL(const Lookup& lookup);

// Every record the server's start-up hands on.
struct Server {
    std::shared_ptr<const app::ExtendedApp> app;  // the toolkit's record, the crawl and the sources
    platform::http::Config http;                  // the server's settings; the program adds its own
    std::string httpAddress;                      // HTTP_ADDR
    show::PageSettings page;
    // KEPT_PAGE_BYTES: the show pages kept whole by the handlers (handlers::kKeptPageBytes); 0: none.
    std::size_t keptPageBytes = 64u << 20;
    service::Settings service;
    refresh::Config refresh;
    search::Config search;
    datasets::ImportOptions datasets;
    std::chrono::nanoseconds datasetsEvery{0};
    Replica replica;
    std::string publicURL = kDefaultPublicURL;
};

// ReadServer reads every record of the server beside `base`, the toolkit's record.
Server ReadServer(const basekit::app::App& base, const Lookup& lookup);

}  // namespace showdial::settings
