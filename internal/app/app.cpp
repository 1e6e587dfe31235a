/*
 * Builds the program's start-up configuration by filling the toolkit's own record first, then
 * adding the settings that only this program reads.
 */
#include "internal/app/app.hpp"

#include <cstdlib>

namespace showdial::app {

std::shared_ptr<ExtendedApp> NewExtendedApp(std::string_view name, std::string_view version,
                                            std::string_view envDirectory) {
    std::shared_ptr<basekit::app::App> base = basekit::app::New(name, version, envDirectory);
    auto extended = std::make_shared<ExtendedApp>();
    // Assigns only the base part; the fields ExtendedApp adds are filled below, from the
    // environment that New has loaded.
    static_cast<basekit::app::App&>(*extended) = *base;
    const Lookup lookup = EnvironmentLookup();
    extended->Crawl = ReadCrawlSettings(lookup);
    extended->Sources = ReadSourcesSettings(lookup);
    extended->RefreshAfter = lookup("REFRESH_AFTER");
    extended->SuggestURL = lookup("SUGGEST_URL");
    return extended;
}

}  // namespace showdial::app
