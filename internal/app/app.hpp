// The program's configuration record: the toolkit's App embedded by value, so every setting is
// reached directly on it. Built once at start-up and shared read-only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "basekit/app/app.hpp"
#include "internal/app/settings.hpp"

namespace showdial::app {

struct ExtendedApp : basekit::app::App {
    CrawlSettings Crawl;      // the site's pages (settings.hpp)
    SourcesSettings Sources;  // which sources a first sight asks, and its budget
    // Search and refresh settings, as written in the environment (their packages parse them).
    std::string RefreshAfter;  // REFRESH_AFTER: a duration; empty means the default, "0" off
    std::string SuggestURL;    // SUGGEST_URL: the suggestion endpoint's template; empty means the default

    // Migrate hands the migration files carried inside the program to the toolkit's step.
    void Migrate(const platform::embed::Tree& files) const { basekit::app::App::Migrate(files); }
};

// NewExtendedApp loads the environment file and reads the configuration (basekit::app::New), then
// copies the record into a new ExtendedApp and reads the sources' settings from the environment.
std::shared_ptr<ExtendedApp> NewExtendedApp(std::string_view name, std::string_view version,
                                            std::string_view envDirectory);

}  // namespace showdial::app
