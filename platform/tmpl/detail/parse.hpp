// The parser: turns one template text into trees, the text's own and one per define/block.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/tmpl/detail/ast.hpp"

namespace platform::tmpl {

// Control structures and parenthesised pipelines nest at most this deep, so that deeply nested
// input cannot exhaust the stack of the parser or the executor.
inline constexpr int kMaxParseDepth = 1000;

// ParseTrees parses `text` as the template `name`. The first tree returned is `name` itself, then
// the ones it defines, in order. `has_function` tells which function names exist.
platform::Result<std::vector<std::unique_ptr<Tree>>> ParseTrees(
    std::string_view name, std::string_view text, const std::function<bool(std::string_view)>& has_function);

// IsEmptyTree: a tree of nothing but blank text, which never replaces an existing definition.
bool IsEmptyTree(const Node* node);

}  // namespace platform::tmpl
