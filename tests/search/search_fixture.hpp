// The search tests' stack: the suggestion endpoint pointed at the fake site, and a small datasets
// series table in the database that every test may search.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/datasets/series_fixture.hpp"
#include "tests/support/fakesite/pages.hpp"
#include "tests/support/server/stack.hpp"

namespace searchtest {

using showdial::testing::HttpResponse;

// The datasets rows every test may search.
std::vector<sdtest::SeriesRow> SeriesFixture();

// SearchStack is started on first use; one that cannot start ends the test process.
showdial::testing::Stack& SearchStack();

// Get sends GET for the target on a new connection; a transport failure fails the test.
HttpResponse Get(const std::string& target);

}  // namespace searchtest
