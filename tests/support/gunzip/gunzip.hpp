// Gunzip inflates a gzip body (one member, as the server sends); a body that does not inflate
// fails the calling test and gives an empty text.
#pragma once

#include <string>
#include <string_view>

namespace showdial::testing {

std::string Gunzip(std::string_view body);

}  // namespace showdial::testing
