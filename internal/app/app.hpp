// The program's configuration record: the toolkit's App embedded by value, so every setting is
// reached directly on it. Built once at start-up and shared read-only.
#pragma once

#include "basekit/app/app.hpp"
#include "internal/app/settings.hpp"

namespace showdial::app {

struct ExtendedApp : basekit::app::App {
    CrawlSettings Crawl;      // the site's pages (settings.hpp)
    SourcesSettings Sources;  // which sources a first sight asks, and its budget

    // Migrate hands the migration files carried inside the program to the toolkit's step.
    void Migrate(const platform::embed::Tree& files) const { basekit::app::App::Migrate(files); }
};

}  // namespace showdial::app
