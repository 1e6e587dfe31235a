// The entry function: the start-up order, then serving until the listener fails or a stop
// signal's clean stop ends it (see "A clean stop" in the README). A killed process closes nothing.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "basekit/db/db.hpp"
#include "cmd/database/migrations.hpp"
#include "cmd/metric_sources.hpp"
#include "cmd/router.hpp"
#include "cmd/settings/settings.hpp"
#include "internal/datasets/background.hpp"
#include "internal/datasets/datasets_source.hpp"
#include "internal/handlers/failure_page.hpp"
#include "internal/handlers/handlers.hpp"
#include "internal/handlers/search.hpp"
#include "internal/handlers/share.hpp"
#include "internal/handlers/static_set.hpp"
#include "internal/refresh/refresher.hpp"
#include "internal/service/gate.hpp"
#include "internal/service/health.hpp"
#include "internal/service/metrics.hpp"
#include "internal/service/signals.hpp"
#include "internal/show/front_shows.hpp"
#include "internal/show/pg_show_store.hpp"
#include "internal/show/rows.hpp"
#include "internal/show/show_channel.hpp"
#include "internal/search/searcher.hpp"
#include "internal/sources/chain.hpp"
#include "internal/sources/graphql.hpp"
#include "internal/sources/pages.hpp"
#include "platform/http/server.hpp"
#include "platform/log/log.hpp"
#include "platform/log/repeats.hpp"
#include "platform/pg/read_route.hpp"
#include "platform/settings/lookup.hpp"
#include "platform/view/engine.hpp"

namespace {

constexpr const char* kAppName = "showdial";
constexpr const char* kVersion = "0.2.0-beta.20250128-1";
constexpr const char* kEnvFile = ".env";
constexpr const char* kViewDirectory = "./views";
constexpr const char* kViewExtension = ".html";
constexpr const char* kStaticDirectory = "./views/static";
// How often the front page's lists of stored shows are read again.
constexpr std::chrono::minutes kFrontListsEvery{1};
constexpr int kFrontListLength = 6;

// PoolCloser closes the pool when the entry function returns, whichever way it does.
struct PoolCloser {
    std::shared_ptr<platform::pg::Pool> pool;
    ~PoolCloser() {
        if (pool) pool->Close();
    }
};

// The newest migration this program carries: the schema /readyz expects.
std::uint64_t NewestMigration() {
    std::uint64_t newest = 0;
    if (auto entries = showdial::database::MigrationFiles().ReadDir("database/migrations")) {
        for (const auto& entry : *entries) {
            newest = std::max<std::uint64_t>(newest, std::strtoull(entry.name.c_str(), nullptr, 10));
        }
    }
    return newest;
}

}  // namespace

int main() {
    // 0. The stop signals reach only their own waiter: blocked here, before any thread starts,
    // so that every thread inherits the mask.
    showdial::service::StopSignals::Block();

    // glibc gives each thread that contends its own malloc arena, up to 8 per core, and a render
    // or a page data build leaves fragments in the arena it ran in; with a worker thread per
    // waiting request that is a few hundred arenas' peaks. Measured by scripts/bench-memory (500
    // connections over 300 shows of 4000 episodes; 64 over 500 shows of 250): 16 arenas peaked at
    // 471 MB and 733 req/s, 8 at 325 MB and 673 req/s, 4 at 259 MB but 445 req/s. Eight keep the
    // rate at two thirds of the memory. MALLOC_ARENA_MAX, when set, is glibc's own and is left to it.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 8);

    // 1. The view engine over ./views, reloading on: no template is read yet. The static files are
    // read once here (they are served under versioned names, which the templates ask for), and the
    // public address is filled in from the settings below, before any page is drawn.
    const std::shared_ptr<const showdial::handlers::StaticSet> staticFiles =
        showdial::handlers::StaticSet::Load(kStaticDirectory);
    auto publicURL = std::make_shared<std::string>();
    auto views = std::make_shared<platform::view::Engine>(kViewDirectory, kViewExtension, true,
                                                          platform::view::ChangeCheck::Watch,
                                                          showdial::handlers::PageFuncs(staticFiles, publicURL));

    // 2. The configuration: the toolkit loads the .env file into the environment and reads its own
    // settings, then the settings reader reads every other record from the same environment.
    const std::shared_ptr<basekit::app::App> base = basekit::app::New(kAppName, kVersion, kEnvFile);
    const showdial::settings::Server settings =
        showdial::settings::ReadServer(*base, platform::settings::EnvironmentLookup());
    const std::shared_ptr<const showdial::app::ExtendedApp>& app = settings.app;
    *publicURL = settings.publicURL;

    // 3. The schema brought up to date when MIGRATE is on; a failed migration ends the process
    // (status 1).
    app->Migrate(showdial::database::MigrationFiles());

    // 4. The templates, loaded once (a failure is a warning), and the HTTP server with its
    // settings; the server's own 404 and 405 answers become pages for browsers.
    if (auto loaded = views->Load(); !loaded) platform::log::Warn("failed to load views: " + loaded.error().message);
    platform::http::Config http = settings.http;
    http.appName = kAppName;
    // Every page takes its styles and scripts from the server's own files, so no answer needs its
    // inline blocks hashed into the policy (and none gets any through it).
    http.hashInlineBlocks = false;
    http.frameworkAnswer = [views](platform::http::Context& c, int status) {
        return showdial::handlers::FrameworkFailurePage(c, views.get(), status);
    };
    platform::http::Server server(std::move(http));

    // 5. The connection pool, checked with a ping; either failure ends the process.
    std::shared_ptr<platform::pg::Pool> pool = basekit::db::NewPGXPool(app->Database.DataSource);

    // 6. From here on the pool is closed on every way out.
    const PoolCloser closer{pool};

    // 7. The store over the pool; the episode sources a first sight asks, in EPISODE_SOURCES's
    // order; the page logic over both.
    // Reads of stored pages and the search go to the replica while it keeps up (DATASOURCE_REPLICA);
    // a replica that is down at start is skipped until it answers, so it never stops the start.
    std::shared_ptr<platform::pg::Pool> replicaPool;
    if (!settings.replica.dataSource.empty()) {
        if (auto made = platform::pg::Pool::New(settings.replica.dataSource)) {
            replicaPool = std::move(*made);
        } else {
            platform::log::Error("replica not used", {{"error", made.error()}});
        }
    }
    const PoolCloser replicaCloser{replicaPool};
    auto reads = std::make_shared<platform::pg::ReadRoute>(pool, replicaPool, settings.replica.settings);
    std::shared_ptr<showdial::show::ShowStore> store =
        showdial::show::NewShowStore(pool, reads, settings.replica.settings.maxLag);
    namespace sources = showdial::sources;
    const std::vector<std::shared_ptr<sources::Source>> available = {
        std::make_shared<sources::PagesSource>(app->Crawl, app->Sources.budget),
        std::make_shared<sources::GraphqlSource>(app->Sources.graphqlUrl, app->Crawl, app->Sources.budget),
        std::make_shared<showdial::datasets::DatasetsSource>(pool),
    };
    std::shared_ptr<sources::EpisodeFinder> finder = sources::Chain::Build(app->Sources.order, available);
    // One reporter of the failures requests meet (the database out of reach under load): a line
    // a second with the count, not a line a request.
    auto repeats = std::make_shared<platform::log::Repeats>();
    auto pages = std::make_shared<showdial::show::ShowPages>(*store, *finder, settings.page, repeats);
    // The show channel: what another instance (or this one) writes of a show drops what is kept.
    auto channel = std::make_unique<showdial::show::ShowChannel>(*pages, pool->Config().conn);

    // The refresher of stale stored shows, which the show page hands every stored show it serves.
    showdial::refresh::Config refreshConfig = settings.refresh;
    refreshConfig.refreshed = [store](std::string_view ttid, std::int32_t id) { store->Wrote(ttid, id); };
    auto refresher = showdial::refresh::Refresher::New(pool, finder, refreshConfig);

    // The front page's lists: read once here, then once a minute in the background, over the pool.
    auto front = std::make_shared<showdial::show::FrontShows>(
        [pool, timeout = settings.page.dbTimeout] {
            return showdial::show::Rows(*pool).ReadFrontLists(
                platform::pg::Context::WithTimeout(timeout).Idempotent(), kFrontListLength);
        },
        kFrontListsEvery);
    front->Start();

    // 8. The handler set. The store and the finder live here until the process ends.
    auto built = showdial::handlers::New(
        app, views, pages,
        refreshConfig.after.count() > 0 ? refresher->Hook() : std::function<void(const showdial::sqlc::TvShow&)>{},
        settings.keptPageBytes);
    auto withFront = std::make_shared<showdial::handlers::Handlers>(*built);
    withFront->front = front;
    const std::shared_ptr<const showdial::handlers::Handlers> handlers = withFront;

    // The share card and the data of a show.
    auto share = std::make_shared<showdial::handlers::Share>();
    share->store = store;
    share->pages = pages;
    share->dbTimeout = settings.page.dbTimeout;

    // The search: the imported datasets, else the suggestion endpoint.
    // Searches take at most a quarter of the pool's connections, so they never starve the pages.
    showdial::search::Config searchConfig = settings.search;
    searchConfig.maxRunning = static_cast<std::size_t>(std::max(1, pool->Config().MaxConns / 4));
    auto searcher = std::make_shared<showdial::search::Searcher>(reads, searchConfig);
    auto search = showdial::handlers::NewSearch(searcher, views, repeats);

    // The compare page reads its shows through the same page logic (first sights included) and
    // resolves a show added by name through the same search.
    auto compare = showdial::handlers::NewCompare(
        pages, searcher, views,
        refreshConfig.after.count() > 0 ? refresher->Hook() : std::function<void(const showdial::sqlc::TvShow&)>{});

    // 9. The routes, through the request gate; the health routes and the metrics.
    std::unique_ptr<showdial::service::Metrics> metrics;
    if (settings.service.metrics) metrics = std::make_unique<showdial::service::Metrics>();
    showdial::service::RequestGate gate(metrics.get());
    showdial::Routes routes(server, gate);
    showdial::router(handlers, routes);
    showdial::searchRouter(search, routes);
    showdial::compareRouter(compare, routes);
    const showdial::service::Health health(pool, NewestMigration(), gate);
    server.Get("/healthz", &showdial::service::Health::Live, platform::http::Dispatch::Inline);
    server.Get("/readyz", [&health](platform::http::Context& c) { return health.Ready(c); });
    showdial::shareRouter(share, staticFiles, routes);

    // The daily import of the official datasets, when DATASETS_EVERY asks for it.
    auto datasetsImport = showdial::datasets::BackgroundImport::FromSettings(settings.datasets, settings.datasetsEvery);
    if (datasetsImport) datasetsImport->Start();

    if (metrics) {
        showdial::AddMetricSources(*metrics, server, pages, channel.get(), pool, refresher, handlers->kept);
        server.Get("/metrics", [m = metrics.get()](platform::http::Context& c) {
            c.Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
            c.Set("Cache-Control", "no-store");
            return c.Send(m->Text());
        });
    }

    // The clean stop, within SHUTDOWN_GRACE: first new requests are refused (503, and /readyz
    // answers 503 so that a load balancer stops sending) while those in their handlers finish;
    // then the server's own clean stop closes the listener and every connection once its answer
    // is written, and Listen returns. The rest happens below, on this thread.
    const auto grace = settings.service.shutdownGrace;
    const showdial::service::StopSignals signals([&](int signal) {
        platform::log::Info("stopping", {{"signal", showdial::service::SignalName(signal)}});
        const auto end = std::chrono::steady_clock::now() + grace;
        gate.BeginStop();
        if (!gate.WaitIdle(end)) {
            platform::log::Warn("stopping with requests still running", {{"requests", gate.InFlight()}});
        }
        server.Shutdown(std::max(end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0)));
    });

    // 10. Written before binding, so also when binding then fails.
    const std::string& address = settings.httpAddress;
    platform::log::Info("server started",
                        {{"port", address.substr(address.rfind(':') + 1)}, {"version", kVersion}, {"address", address}});

    // 11-12. Serve until the listener fails.
    if (auto served = server.Listen(address); !served) {
        platform::log::Error("cannot start server", {{"error", served.error()}});
    }

    // 13. After the listener: the popularity still pending is written, the channel and the pool
    // closed, then the last line.
    pages->Close(std::max(grace, std::chrono::milliseconds(1000)));
    channel.reset();
    pool->Close();
    platform::log::Info("server stopped");
    // The refresher's and the import's threads may be inside a crawl of minutes: the process ends
    // here rather than waiting for them in destructors.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}
