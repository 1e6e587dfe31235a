#include "basekit/app/app.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace basekit::app {
namespace {

namespace fs = std::filesystem;

void ClearSettings() {
    for (const char* name : {"DURATION", "SMTP_HOST", "SMTP_PORT", "SMTP_USER", "SMTP_PASS", "MIGRATE", "DRIVERNAME",
                             "DATASOURCE"}) {
        ::unsetenv(name);
    }
}

TEST(New, WithoutEnvFileLogsOneErrorAndUsesDefaults) {
    ClearSettings();
    ::setenv("DATASOURCE", "postgres://from-process", 1);
    std::string missing = (fs::temp_directory_path() / ("no-such-" + std::to_string(::getpid()) + ".env")).string();
    testing::internal::CaptureStderr();
    auto app = New("showdial", "1.2.3", missing);
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(" ERROR error loading env file, using default values error=\"open " + missing +
                       ": No such file or directory\"\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(app->Database.Migrate);
    EXPECT_EQ(app->Database.DataSource, "postgres://from-process");
    EXPECT_EQ(app->Database.DriverName, "");
    EXPECT_EQ(app->Security.Duration, std::chrono::hours(168));
    EXPECT_EQ(app->AppInfo.Name, "showdial");
    EXPECT_EQ(app->AppInfo.Version, "1.2.3");
    ClearSettings();
}

TEST(New, ReadsSettingsWithTheFileOverridingTheProcess) {
    ClearSettings();
    ::setenv("DRIVERNAME", "from-process", 1);
    fs::path file = fs::temp_directory_path() / ("app-" + std::to_string(::getpid()) + ".env");
    std::ofstream(file) << "DRIVERNAME=postgres\nMIGRATE=true\nDURATION=1h30m\nDATASOURCE= host=x dbname=y \n";
    testing::internal::CaptureStderr();
    auto app = New("n", "v", file.string());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    fs::remove(file);

    EXPECT_EQ(app->Database.DriverName, "postgres");
    EXPECT_TRUE(app->Database.Migrate);
    EXPECT_EQ(app->Database.DataSource, "host=x dbname=y");
    EXPECT_EQ(app->Security.Duration, std::chrono::minutes(90));
    ClearSettings();
}

TEST(New, DurationAndMigrateConversions) {
    struct Case {
        const char* duration;
        std::chrono::nanoseconds expected;
    };
    const Case durations[] = {{"90m", std::chrono::minutes(90)}, {"0", std::chrono::nanoseconds(0)},
                              {"-1h", std::chrono::hours(-1)},   {"90", std::chrono::hours(168)},
                              {"2d", std::chrono::hours(168)},   {"1 h", std::chrono::hours(168)},
                              {"", std::chrono::hours(168)}};
    for (const Case& c : durations) {
        ClearSettings();
        ::setenv("DURATION", c.duration, 1);
        testing::internal::CaptureStderr();
        auto app = New("n", "v", "/nonexistent/.env");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(app->Security.Duration, c.expected) << c.duration;
    }
    for (const char* value : {"TRUE", "1", " true", "yes"}) {
        ::setenv("MIGRATE", value, 1);
        testing::internal::CaptureStderr();
        auto app = New("n", "v", "/nonexistent/.env");
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(app->Database.Migrate) << value;
    }
    ClearSettings();
}

TEST(New, EveryStartMakesAFreshConsistentKeyPair) {
    testing::internal::CaptureStderr();
    auto first = New("n", "v", "/nonexistent/.env");
    auto second = New("n", "v", "/nonexistent/.env");
    testing::internal::GetCapturedStderr();
    for (const auto* app : {first.get(), second.get()}) {
        EXPECT_TRUE(std::equal(app->Security.PublicKey.begin(), app->Security.PublicKey.end(),
                               app->Security.AsymmetricKey.begin() + 32));
    }
    EXPECT_NE(first->Security.AsymmetricKey, second->Security.AsymmetricKey);
    EXPECT_NE(first->Security.PublicKey, second->Security.PublicKey);
}

}  // namespace
}  // namespace basekit::app
