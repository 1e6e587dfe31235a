// What the show page's end-to-end tests run against: a real PostgreSQL database (its own, in the
// test harness's cluster), the fake remote site reached through HTTP_PROXY, and the built server
// started once per test process with the schema migrated. Tests use their own show ids, so they
// do not see each other's rows or pages.
//
// Also the reading side of the page's machine-readable contract: the episodes JSON, the three
// figures and the title, read from the HTML with the program's own HTML parser.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fakesite/fake_site.hpp"
#include "tests/support/fakesite/pages.hpp"
#include "tests/support/pg/pg_harness.hpp"
#include "tests/support/server/server_harness.hpp"

namespace showtest {

using showdial::testing::HttpResponse;

class Stack {
public:
    // Get starts everything on first use (fails the calling test when that is impossible).
    static Stack& Get();

    fakesite::FakeSite& site() { return *site_; }
    showdial::testing::ServerProcess& server() { return *server_; }
    const std::string& db() const { return db_.name; }

    std::string Scalar(const std::string& sql) { return sd::testing::PgServer::Get().Scalar(db_.name, sql); }
    void Exec(const std::string& sql) { sd::testing::PgServer::Get().Exec(db_.name, sql); }
    std::vector<sd::testing::SqlRow> Query(const std::string& sql) {
        return sd::testing::PgServer::Get().Query(db_.name, sql);
    }

    // Requests the fake site received for URLs that contain `needle`.
    std::size_t RequestsFor(const std::string& needle) const;
    // Log lines of the server that contain `needle`.
    std::vector<std::string> LogLines(const std::string& needle) const;

private:
    Stack();
    std::unique_ptr<fakesite::FakeSite> site_;
    sd::testing::TestDatabase db_;
    std::unique_ptr<showdial::testing::ServerProcess> server_;
};

// Get sends GET (or another method) for /tvshow?<query> and returns the answer.
HttpResponse Request(const std::string& method, const std::string& target);
inline HttpResponse Get(const std::string& target) { return Request("GET", target); }

struct ShowPage {
    std::string title;               // text of <title>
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
