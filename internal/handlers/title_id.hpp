// The title id of a request: "tt" and 7 to 10 digits, after trimming blanks and lower-casing the
// letters, so that "TT0903747" and "tt0903747 " name the same show. Anything else is no title
// id: the page answers 400 and asks no remote.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace showdial::handlers {

std::optional<std::string> NormalTitleId(std::string_view text);

}  // namespace showdial::handlers
