// The show page's end-to-end tests: the stack they share (tests/support/server/stack.hpp) and the
// reading side of the page's machine-readable contract: the episodes JSON, the three
// figures and the title, read from the HTML with the program's own HTML parser.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fakesite/fake_site.hpp"
#include "tests/support/fakesite/pages.hpp"
#include "tests/support/server/stack.hpp"

namespace showtest {

using showdial::testing::HttpResponse;
using showdial::testing::Stack;

// ShowStack is the stack of this test process, started on first use: the page crawl alone as the
// episode source (the chain of sources has its own tests, in tests/sources).
Stack& ShowStack();

// Request sends GET (or another method) for the target on a new connection; a transport failure
// fails the test.
HttpResponse Request(const std::string& method, const std::string& target, const std::string& headers = "");
inline HttpResponse Get(const std::string& target) { return Request("GET", target); }

struct ShowPage {
    std::string title;               // the show's name, from <title> (before " — episode ratings · Showdial")
    std::string episodes;            // data-episodes of #episodes
    std::string avg, median, votes;  // data-* of #show-stats
    std::size_t heatmapCells = 0;    // td.cell in #heatmap
    std::size_t chartPoints = 0;     // circle.pt in #ratings-chart
    // #season-stats: season number -> (average, median) as the page writes them.
    std::map<std::string, std::pair<std::string, std::string>> seasons;
};

// ParseShowPage reads the contract; fails the test and returns nothing when an element is missing.
std::optional<ShowPage> ParseShowPage(const std::string& html);

// Card builds a fake-site card; `name` and `plot` are HTML-escaped here.
fakesite::Card Card(int season, int episode, const std::string& name, const std::string& date,
                    const std::string& rating, const std::string& votes, const std::string& plot = "");

// Serve routes a show whose seasons are given card by card (seasons[0] is season 1).
void Serve(const std::string& ttid, const std::string& title, const std::vector<std::vector<fakesite::Card>>& seasons,
           std::chrono::milliseconds delay = std::chrono::milliseconds(0));

}  // namespace showtest
