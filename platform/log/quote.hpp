// The quoting rule shared by log keys and values, kept apart so it can be tested on its own.
#pragma once

#include <string>
#include <string_view>

namespace platform::log::detail {

bool NeedsQuoting(std::string_view text);
// AppendQuoted writes text in double quotes with backslash escapes (\n, \t, \", \\, \xNN for
// invalid bytes and ASCII controls, \uNNNN for unprintable code points).
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace platform::log::detail
