// The entry function: the start-up order, then serving until the listener fails. There is no
// other way out: a killed process closes nothing.
#include <cstdlib>
#include <memory>

#include "basekit/db/db.hpp"
#include "cmd/database/migrations.hpp"
#include "cmd/http_settings.hpp"
#include "cmd/router.hpp"
#include "internal/app/app.hpp"
#include "internal/datasets/background.hpp"
#include "internal/handlers/handlers.hpp"
#include "internal/repository/repository.hpp"
#include "internal/sources/chain.hpp"
#include "internal/sources/graphql.hpp"
#include "internal/sources/pages.hpp"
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

    // 4. The HTTP server with its settings; building it loads the templates once (a failure is a
    // warning).
    platform::http::Server server(showdial::WithHTTPSettings(platform::http::Config{.appName = kAppName, .views = views},
                                                             [](const char* name) { return std::getenv(name); }));

    // 5. The connection pool, checked with a ping; either failure ends the process.
    std::shared_ptr<platform::pg::Pool> pool = basekit::db::NewPGXPool(app->Database.DataSource);

    // 6. From here on the pool is closed on every way out.
    const PoolCloser closer{pool};

    // 7. The query layer and the repository over the pool.
    auto queries = showdial::repository::NewPGXRepo(pool, app);

    // 8. The episode sources a first sight asks, in EPISODE_SOURCES's order, and the handler set.
    namespace sources = showdial::sources;
    const std::vector<std::shared_ptr<sources::Source>> available = {
        std::make_shared<sources::PagesSource>(app->Crawl, app->Sources.budget),
        std::make_shared<sources::GraphqlSource>(app->Sources.graphqlUrl, app->Crawl, app->Sources.budget),
    };
    auto handlers = showdial::handlers::New(queries, app, sources::Chain::Build(app->Sources.order, available));

    // 9. The routes.
    showdial::router(handlers, server);

    // The daily import of the official datasets, when DATASETS_EVERY asks for it.
    auto datasetsImport = showdial::datasets::BackgroundImport::FromEnvironment(app->Database.DataSource);
    if (datasetsImport) datasetsImport->Start();

    // 10. Written before binding, so also when binding then fails.
    platform::log::Info("server started", {{"port", kPort}, {"version", kVersion}});

    // 11-12. Serve until the listener fails.
    if (auto served = server.Listen(kListenAddress); !served) {
        platform::log::Error("cannot start server", {{"error", served.error()}});
    }
    return 0;
}
