// The environment-file loader: NAME=VALUE lines set process environment variables, overriding
// what the process was started with.
//
// Lines end at LF (one CR before it is dropped); a line holds at most 65,535 bytes before its LF.
// Empty lines, lines without '=' and lines whose first byte is '#' are skipped. Name and value are
// trimmed of ASCII and Unicode white space; nothing else is interpreted (quotes stay, no escapes,
// no expansion, no trailing comments). Lines are applied as they are read, so a failure part-way
// leaves the earlier lines set.
#pragma once

#include <string_view>

#include "platform/error/error.hpp"

namespace basekit::app {

platform::Status loadEnvFile(std::string_view envDirectory);

}  // namespace basekit::app
