#include "basekit/app/app.hpp"

#include <sodium.h>

#include <cstring>

#include "basekit/app/env_file.hpp"
#include "basekit/utils/utils.hpp"
#include "platform/log/log.hpp"
#include "platform/settings/lookup.hpp"
#include "platform/timefmt/duration.hpp"

namespace basekit::app {
namespace {

std::chrono::nanoseconds DurationSetting(const std::string& text) {
    if (text.empty()) return kDefaultDuration;
    auto parsed = platform::timefmt::ParseDuration(text);
    return parsed ? *parsed : kDefaultDuration;
}

void MakeKeyPair(AppSecurity& security) {
    // sodium_init is idempotent and thread-safe; it opens the system's secure random source.
    if (sodium_init() < 0) {
        platform::log::Fatal("cannot initialise the crypto library", platform::Error("sodium_init failed"));
    }
    crypto_sign_keypair(security.PublicKey.data(), security.AsymmetricKey.data());
}

}  // namespace

std::shared_ptr<App> New(std::string_view name, std::string_view version, std::string_view envDirectory) {
    if (auto loaded = loadEnvFile(envDirectory); !loaded) {
        platform::log::Error("error loading env file, using default values", {{"error", loaded.error()}});
    }

    // The toolkit's own settings, through the lookup the program's reader uses for the rest.
    const platform::settings::Lookup env = platform::settings::EnvironmentLookup();
    auto app = std::make_shared<App>();
    MakeKeyPair(app->Security);
    app->Security.Duration = DurationSetting(env("DURATION"));

    std::string smtpHost = env("SMTP_HOST");
    std::string smtpPort = env("SMTP_PORT");
    std::string smtpUser = env("SMTP_USER");
    std::string smtpPass = env("SMTP_PASS");
    app->Mailer = mail::New(std::move(smtpHost), std::move(smtpPort), std::move(smtpUser), std::move(smtpPass));

    app->Database.Migrate = utils::GetBool(env("MIGRATE"));
    app->Database.DriverName = env("DRIVERNAME");
    app->Database.DataSource = env("DATASOURCE");

    app->AppInfo.Name = std::string(name);
    app->AppInfo.Version = std::string(version);
    return app;
}

}  // namespace basekit::app
