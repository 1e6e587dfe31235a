// Execution of a parsed tree against a data value (used by TemplateSet).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/error/error.hpp"
#include "platform/tmpl/template.hpp"

namespace platform::tmpl {

// ExecuteTree appends the output of `tree` run with `data` to `out`; on error it restores `out`.
platform::Status ExecuteTree(const TemplateSet& set, const Tree& tree, std::string& out, const nlohmann::json& data,
                             const FuncMap* overrides);

}  // namespace platform::tmpl
