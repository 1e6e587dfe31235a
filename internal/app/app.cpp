#include "internal/app/app.hpp"

#include <cstdlib>

namespace showdial::app {

std::shared_ptr<ExtendedApp> NewExtendedApp(std::string_view name, std::string_view version,
                                            std::string_view envDirectory) {
    std::shared_ptr<basekit::app::App> base = basekit::app::New(name, version, envDirectory);
    auto extended = std::make_shared<ExtendedApp>();
    static_cast<basekit::app::App&>(*extended) = *base;
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::string(v) : std::string();
    };
    extended->RefreshAfter = env("REFRESH_AFTER");
    extended->SuggestURL = env("SUGGEST_URL");
    return extended;
}

}  // namespace showdial::app
