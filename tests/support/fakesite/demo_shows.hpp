// The shows of the offline demo (scripts/demo, sd_fakesite_serve --demo), built in the remote
// site's markup with the page builders: a small one, a long one of twenty seasons, and one whose
// list has gaps (episodes missing from the numbering, a season without cards) and episodes
// without a rating yet, as the site shows an announced season.
#pragma once

#include <string>
#include <vector>

#include "tests/support/fakesite/pages.hpp"

namespace fakesite {

struct DemoShow {
    Show show;
    std::string about;  // one line for the list of addresses
};

// DemoShows returns the same three shows on every call; their title ids start at tt9900001.
std::vector<DemoShow> DemoShows();

}  // namespace fakesite
