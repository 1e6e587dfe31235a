// The entry function: the start-up order, then serving until the listener fails. There is no
// other way out: a killed process closes nothing.
#include <memory>

#include "basekit/db/db.hpp"
#include "cmd/database/migrations.hpp"
#include "cmd/pages_finder.hpp"
#include "cmd/router.hpp"
#include "internal/app/app.hpp"
#include "internal/handlers/handlers.hpp"
#include "internal/handlers/search.hpp"
#include "internal/refresh/refresher.hpp"
#include "internal/repository/repository.hpp"
#include "internal/search/searcher.hpp"
#include "platform/crawl/transport.hpp"
#include "platform/http/server.hpp"
#include "platform/log/log.hpp"
#include "platform/view/engine.hpp"

namespace {

constexpr const char* kAppName = "showdial";
constexpr const char* kVersion = "0.2.0-beta.20250128-1";
constexpr const char* kEnvFile = ".env";
constexpr const char* kViewDirectory = "./views";
constexpr const char* kViewExtension = ".html";
constexpr const char* kListenAddress = ":8080";
constexpr const char* kPort = "8080";
constexpr const char* kSearchScriptFile = "./views/assets/search.js";

// PoolCloser closes the pool when the entry function returns, whichever way it does.
struct PoolCloser {
    std::shared_ptr<platform::pg::Pool> pool;
    ~PoolCloser() {
        if (pool) pool->Close();
    }
};

}  // namespace

int main() {
    // 1. The view engine over ./views, reloading on: nothing is read yet.
    auto views = std::make_shared<platform::view::Engine>(kViewDirectory, kViewExtension, true);

    // 2. The configuration, after the .env file has been loaded into the environment.
    std::shared_ptr<const showdial::app::ExtendedApp> app = showdial::app::NewExtendedApp(kAppName, kVersion, kEnvFile);

    // 3. The schema brought up to date when MIGRATE is on; only a failed migration ends the process.
    app->Migrate(showdial::database::MigrationFiles());

    // 4. The HTTP server; building it loads the templates once (a failure is a warning).
    platform::http::Server server(platform::http::Config{.appName = kAppName, .views = views});

    // 5. The connection pool, checked with a ping; either failure ends the process.
    std::shared_ptr<platform::pg::Pool> pool = basekit::db::NewPGXPool(app->Database.DataSource);

    // 6. From here on the pool is closed on every way out.
    const PoolCloser closer{pool};

    // 7. The query layer and the repository over the pool.
    auto queries = showdial::repository::NewPGXRepo(pool, app);

    // The refresher of stale stored shows, which the show page hands every stored show it serves.
    showdial::refresh::Config refreshConfig;
    if (auto after = showdial::refresh::ParseRefreshAfter(app->RefreshAfter)) {
        refreshConfig.after = *after;
    } else {
        platform::log::Error("refreshing is off", {{"error", after.error()}});
        refreshConfig.after = std::chrono::nanoseconds(0);
    }
    auto refresher = showdial::refresh::Refresher::New(pool, std::make_shared<showdial::PagesFinder>(), refreshConfig);

    // 8. The handler set.
    auto handlers = showdial::handlers::New(
        queries, app,
        refreshConfig.after.count() > 0 ? refresher->Hook() : std::function<void(const showdial::sqlc::TvShow&)>{});

    // The search: the imported datasets, else the suggestion endpoint.
    showdial::search::Config searchConfig;
    if (!app->SuggestURL.empty()) searchConfig.suggest.urlTemplate = app->SuggestURL;
    searchConfig.suggest.proxy = platform::crawl::ProxySettings::FromEnvironment();
    auto search = showdial::handlers::NewSearch(std::make_shared<showdial::search::Searcher>(pool, searchConfig),
                                                kSearchScriptFile);

    // 9. The routes.
    showdial::router(handlers, server);
    showdial::searchRouter(search, server);

    // 10. Written before binding, so also when binding then fails.
    platform::log::Info("server started", {{"port", kPort}, {"version", kVersion}});

    // 11-12. Serve until the listener fails.
    if (auto served = server.Listen(kListenAddress); !served) {
        platform::log::Error("cannot start server", {{"error", served.error()}});
    }
    return 0;
}
