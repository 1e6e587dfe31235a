// The last look at a found show before it is stored, whichever source found it: every value
// within the limits of limits.hpp (a rating outside them is "no rating", with one ERROR line
// naming the show, the episode and the value), and each episode once — by its own title id where
// the source knows it, else by season and number where the number was read (> 0); the first
// listed is kept and one WARN line names the repeats. Episodes whose number could not be read
// (episode 0) are all kept. The chain runs it on the show it returns.
#pragma once

#include <string_view>

#include "internal/sources/source.hpp"

namespace showdial::sources {

void CleanShow(Show& show, std::string_view ttid);

}  // namespace showdial::sources
