// What the search and refresh end-to-end tests run against: the built server, started once per
// test process with REFRESH_AFTER=1s and the suggestion endpoint pointed at the fake site, over
// its own database holding a small datasets series table, and the fake remote site for pages and
// suggestions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/datasets/series_fixture.hpp"
#include "tests/support/fakesite/fake_site.hpp"
#include "tests/support/fakesite/pages.hpp"
#include "tests/support/pg/pg_harness.hpp"
#include "tests/support/server/server_harness.hpp"

namespace searchtest {

using showdial::testing::HttpResponse;

// The datasets rows every test may search.
std::vector<sdtest::SeriesRow> SeriesFixture();

class Stack {
public:
    static Stack& Get();

    fakesite::FakeSite& site() { return *site_; }
    showdial::testing::ServerProcess& server() { return *server_; }

    std::string Scalar(const std::string& sql) { return sd::testing::PgServer::Get().Scalar(db_.name, sql); }
    void Exec(const std::string& sql) { sd::testing::PgServer::Get().Exec(db_.name, sql); }
    std::vector<sd::testing::SqlRow> Query(const std::string& sql) {
        return sd::testing::PgServer::Get().Query(db_.name, sql);
    }
    // Log lines of the server that contain every needle.
    std::vector<std::string> LogLines(const std::vector<std::string>& needles) const;

private:
    Stack();
    std::unique_ptr<fakesite::FakeSite> site_;
    sd::testing::TestDatabase db_;
    std::unique_ptr<showdial::testing::ServerProcess> server_;
};

HttpResponse Get(const std::string& target);

}  // namespace searchtest
