// Expansion of the page address templates (VISIT_URL, IMDB_EPISODES_URL): printf-like, with %s
// or %v for a text and %d for a decimal integer, taken in order, and %% for a percent sign.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace showdial::scraper {

using TemplateArg = std::variant<std::string, std::int64_t>;

// ExpandTemplate fills the conversions in order. A conversion without an argument left is
// written with its verb, "%!d(MISSING)"; a text under %d or a number under %s is written as it is; an unknown
// verb is kept as written; arguments left over are ignored. Templates are operator settings, so
// a mismatch shows up in the URL that the crawl logs rather than failing.
std::string ExpandTemplate(std::string_view pattern, const std::vector<TemplateArg>& args);

}  // namespace showdial::scraper
