// Small conversions of settings shared by the toolkit's packages.
#pragma once

#include <string_view>

namespace basekit::utils {

// GetBool is true exactly for the four lower-case letters "true": "TRUE", " true" and "1" are false.
inline bool GetBool(std::string_view value) { return value == "true"; }

}  // namespace basekit::utils
