// Execution of a parsed tree against a data value (used by TemplateSet).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/error/error.hpp"
#include "platform/tmpl/template.hpp"

namespace platform::tmpl {

// Bounds on one execution; zero means unbounded. Templates are trusted code, so normal executions
// run unbounded (a template can loop as long as its author wrote it to); the fuzzer, which runs
// arbitrary text, sets them.
struct ExecLimits {
    std::uint64_t max_steps = 0;  // nodes walked
    size_t max_output = 0;        // bytes appended, and bytes of any text a function returns
};

// ExecuteTree appends the output of `tree` run with `data` to `out`; on error it restores `out`.
platform::Status ExecuteTree(const TemplateSet& set, const Tree& tree, std::string& out, const nlohmann::json& data,
                             const FuncMap* overrides, ExecLimits limits = {});

}  // namespace platform::tmpl
