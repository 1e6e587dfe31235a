// How a setting is looked up by name: the one type every settings reader takes, so a reader can be
// handed the process environment at start or a table in a test.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::settings {

// Lookup gives a setting's text; an unset setting reads as "".
using Lookup = std::function<std::string(std::string_view name)>;

// EnvironmentLookup reads the process environment as it is at each call (after the .env file has
// been loaded into it). It is the program's one reader of variables.
Lookup EnvironmentLookup();

}  // namespace platform::settings
