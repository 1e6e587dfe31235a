// The entry function: the start-up order, then serving until the listener fails. There is no
// other way out: a killed process closes nothing.
#include <memory>

#include "cmd/database/migrations.hpp"
#include "cmd/router.hpp"
#include "internal/app/app.hpp"
#include "internal/handlers/handlers.hpp"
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

    // 8. The handler set.
    auto handlers = showdial::handlers::New(nullptr, app);

    // 9. The routes.
    showdial::router(handlers, server);

    // 10. Written before binding, so also when binding then fails.
    platform::log::Info("server started", {{"port", kPort}, {"version", kVersion}});

    // 11-12. Serve until the listener fails.
    if (auto served = server.Listen(kListenAddress); !served) {
        platform::log::Error("cannot start server", {{"error", served.error()}});
    }
    return 0;
}
