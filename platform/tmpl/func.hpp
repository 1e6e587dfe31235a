// The type of functions a template set knows: built-in ones aside, the embedding code registers
// them by name (the view engine's `embed`, the escaper's `_html_*` functions).
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>

#include "platform/error/error.hpp"
#include "platform/tmpl/value.hpp"

namespace platform::tmpl {

// A registered function. Its error is reported as "error calling NAME: <message>".
using Func = std::function<platform::Result<Value>(std::span<const Value> args)>;
using FuncMap = std::map<std::string, Func, std::less<>>;

}  // namespace platform::tmpl
