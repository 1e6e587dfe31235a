// The toolkit's configuration record and its constructor. New runs once at start-up: it loads the
// environment file into the process environment, reads every setting, makes a fresh Ed25519 key
// pair and returns the record, which is read-only from then on.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "basekit/mail/mailer.hpp"
#include "platform/embed/embed.hpp"

namespace basekit::app {

struct AppDatabase {
    std::string DriverName;  // DRIVERNAME
    std::string DataSource;  // DATASOURCE
    bool Migrate = false;    // MIGRATE, true exactly for "true"
};

struct AppSecurity {
    // The Ed25519 secret key in its 64-byte form (seed, then public key) and its public key. They
    // live only in memory: never stored, exported or logged, and new at every start.
    std::array<unsigned char, 64> AsymmetricKey{};
    std::array<unsigned char, 32> PublicKey{};
    std::chrono::nanoseconds Duration{};  // DURATION, 168h when empty or unparsable
};

struct AppInfo {
    std::string Name;
    std::string Version;
};

// The default token duration: 168 hours.
inline constexpr std::chrono::nanoseconds kDefaultDuration = std::chrono::hours(168);

struct App {
    AppDatabase Database;
    AppSecurity Security;
    app::AppInfo AppInfo;
    mail::Mailer Mailer;

    // Migrate is the start-up migration step over the embedded migration files (migrate.hpp).
    void Migrate(const platform::embed::Tree& files) const;
};

// New never fails: a missing or unreadable environment file is logged at ERROR and the settings
// come from the process environment.
std::shared_ptr<App> New(std::string_view name, std::string_view version, std::string_view envDirectory);

}  // namespace basekit::app
