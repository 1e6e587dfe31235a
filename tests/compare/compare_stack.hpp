// The compare tests' stack: the page crawl as the episode source, and a small datasets series
// table so that a show can be added by name. Each test serves its own shows on the fake site.
#pragma once

#include <string>

#include "tests/support/fakesite/pages.hpp"
#include "tests/support/server/stack.hpp"

namespace comparetest {

using showdial::testing::HttpResponse;

// CompareStack is started on first use; one that cannot start ends the test process.
showdial::testing::Stack& CompareStack();

// Get sends GET for the target on a new connection; a transport failure fails the test.
HttpResponse Get(const std::string& target, const std::string& headers = "");

// Serve puts a show of `seasons` seasons on the fake site, season s with 3 + s episodes whose
// ratings start at `base` and move by `step` per episode.
void Serve(const std::string& ttid, const std::string& title, int seasons, double base, double step);

}  // namespace comparetest
