#include "platform/settings/lookup.hpp"

#include <cstdlib>

namespace platform::settings {

Lookup EnvironmentLookup() {
    return [](std::string_view name) {
        const char* value = std::getenv(std::string(name).c_str());
        return value ? std::string(value) : std::string();
    };
}

}  // namespace platform::settings
