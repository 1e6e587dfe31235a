// Reading a whole file into memory. Errors name the step and the path with the system's text:
// "open templates/x.gotmpl: No such file or directory", "read views: Is a directory".
#pragma once

#include <string>

#include "platform/error/error.hpp"

namespace platform::fs {

platform::Result<std::string> ReadFile(const std::string& path);

}  // namespace platform::fs
