// Unicode-aware trimming for texts read from pages: titles and season numbers are trimmed of
// every White_Space character (NBSP, U+2028, U+3000, ...), not only ASCII blanks.
#pragma once

#include <string_view>

namespace showdial::scraper {

// TrimSpace removes leading and trailing characters with the Unicode White_Space property from
// UTF-8 text. Invalid bytes are kept as they are.
std::string_view TrimSpace(std::string_view text);

}  // namespace showdial::scraper
