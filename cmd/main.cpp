// The entry function: the start-up order, then serving until the listener fails. There is no
// other way out: a killed process closes nothing.
#include <malloc.h>

#include <memory>
#include <vector>

#include "basekit/db/db.hpp"
#include "cmd/database/migrations.hpp"
#include "cmd/router.hpp"
#include "cmd/settings/settings.hpp"
#include "internal/datasets/background.hpp"
#include "internal/datasets/datasets_source.hpp"
#include "internal/handlers/failure_page.hpp"
#include "internal/handlers/handlers.hpp"
#include "internal/handlers/search.hpp"
#include "internal/refresh/refresher.hpp"
#include "internal/show/pg_show_store.hpp"
#include "internal/search/searcher.hpp"
#include "internal/sources/chain.hpp"
#include "internal/sources/graphql.hpp"
#include "internal/sources/pages.hpp"
#include "platform/http/server.hpp"
#include "platform/log/log.hpp"
#include "platform/pg/read_route.hpp"
#include "platform/settings/lookup.hpp"
#include "platform/view/engine.hpp"

namespace {

constexpr const char* kAppName = "showdial";
constexpr const char* kVersion = "0.2.0-beta.20250128-1";
constexpr const char* kEnvFile = ".env";
constexpr const char* kViewDirectory = "./views";
constexpr const char* kViewExtension = ".html";

// PoolCloser closes the pool when the entry function returns, whichever way it does.
struct PoolCloser {
    std::shared_ptr<platform::pg::Pool> pool;
    ~PoolCloser() {
        if (pool) pool->Close();
    }
};

}  // namespace

int main() {
    // glibc gives each thread that contends its own malloc arena, up to 8 per core, and a render
    // leaves fragments in the arena it ran in; with a worker thread per waiting request that is
    // a few hundred arenas' peaks. Sixteen arenas keep the same rate at a third of the memory.
    mallopt(M_ARENA_MAX, 16);

    // 1. The view engine over ./views, reloading on: nothing is read yet.
    auto views = std::make_shared<platform::view::Engine>(kViewDirectory, kViewExtension, true);

    // 2. The configuration: the toolkit loads the .env file into the environment and reads its own
    // settings, then the settings reader reads every other record from the same environment.
    const std::shared_ptr<basekit::app::App> base = basekit::app::New(kAppName, kVersion, kEnvFile);
    const showdial::settings::Server settings =
        showdial::settings::ReadServer(*base, platform::settings::EnvironmentLookup());
    const std::shared_ptr<const showdial::app::ExtendedApp>& app = settings.app;

    // 3. The schema brought up to date when MIGRATE is on; only a failed migration ends the process.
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
    auto pages = std::make_shared<showdial::show::ShowPages>(*store, *finder, settings.page);

    // The refresher of stale stored shows, which the show page hands every stored show it serves.
    showdial::refresh::Config refreshConfig = settings.refresh;
    refreshConfig.refreshed = [store](std::string_view ttid, std::int32_t id) { store->Wrote(ttid, id); };
    auto refresher = showdial::refresh::Refresher::New(pool, finder, refreshConfig);

    // 8. The handler set. The store and the finder live here until the process ends.
    auto handlers = showdial::handlers::New(
        app, views, pages,
        refreshConfig.after.count() > 0 ? refresher->Hook() : std::function<void(const showdial::sqlc::TvShow&)>{});

    // The search: the imported datasets, else the suggestion endpoint.
    auto search =
        showdial::handlers::NewSearch(std::make_shared<showdial::search::Searcher>(reads, settings.search), views);

    // 9. The routes.
    showdial::router(handlers, server);
    showdial::searchRouter(search, server);

    // The daily import of the official datasets, when DATASETS_EVERY asks for it.
    auto datasetsImport = showdial::datasets::BackgroundImport::FromSettings(settings.datasets, settings.datasetsEvery);
    if (datasetsImport) datasetsImport->Start();

    // 10. Written before binding, so also when binding then fails.
    const std::string& address = settings.httpAddress;
    platform::log::Info("server started",
                        {{"port", address.substr(address.rfind(':') + 1)}, {"version", kVersion}, {"address", address}});

    // 11-12. Serve until the listener fails.
    if (auto served = server.Listen(address); !served) {
        platform::log::Error("cannot start server", {{"error", served.error()}});
    }
    return 0;
}
