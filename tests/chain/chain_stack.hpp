// What the chain's end-to-end tests run against: the built server with the default order of
// episode sources (pages, GraphQL, datasets), the fake site playing the episode pages and the
// GraphQL endpoint through HTTP_PROXY, and the server's own database, migrated by the server and
// then filled by showdial-datasets --from a folder of generated daily files (ImportedFiles). One
// server per test process; tests use their own ids.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fakesite/datasets.hpp"
#include "tests/support/fakesite/fake_site.hpp"
#include "tests/support/fakesite/graphql.hpp"
#include "tests/support/pg/pg_harness.hpp"
#include "tests/support/server/server_harness.hpp"

namespace chaintest {

using showdial::testing::HttpResponse;

// The series the imported files hold:
//   tt8100001  tvSeries `The "Imported" Show`, 2015-2017
//     tt8100011 S1E1 "Arrival" (2015) 7.5 from 1,200 votes
//     tt8100012 S1E2 "Départ" (2015) 8.3 from 900 votes
//     tt8100013 S2E1 with no basics row: "Episode 1", no year, 6.1 from 50 votes
//     tt8100014 S2E2 "Finale" (2017) with no rating
//   tt8100002  tvSeries "Sidelined", 2001, one episode tt8100021 S1E1 (2001) 5.0 from 10 votes
inline constexpr const char* kImportedShow = "tt8100001";
inline constexpr const char* kImportedTitle = "The \"Imported\" Show";
fakesite::DatasetFiles ImportedFiles();

// A browser's Accept header line, and one of a client that takes anything.
inline constexpr const char* kBrowserAccept =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n";
inline constexpr const char* kAnyAccept = "Accept: */*\r\n";

class Stack {
public:
    // Get starts everything on first use; a stack that cannot start aborts the test process.
    static Stack& Get();

    fakesite::FakeSite& site() { return site_; }
    fakesite::FakeGraphql& api() { return api_; }

    std::string Scalar(const std::string& sql) { return sd::testing::PgServer::Get().Scalar(db_.name, sql); }
    void Exec(const std::string& sql) { sd::testing::PgServer::Get().Exec(db_.name, sql); }
    std::vector<sd::testing::SqlRow> Query(const std::string& sql) {
        return sd::testing::PgServer::Get().Query(db_.name, sql);
    }
    // Log lines of the server that hold every needle.
    std::vector<std::string> LogLines(const std::vector<std::string>& needles) const;
    // Import runs showdial-datasets --from a folder holding these files, into the server's
    // database, and returns its exit status and output.
    struct ImportRun {
        int status;
        std::string output;
    };
    ImportRun Import(const fakesite::DatasetFiles& files);
    // Requests the fake site received (pages and GraphQL alike) whose URL or body names `needle`.
    std::size_t RemoteRequestsFor(const std::string& needle) const;

private:
    Stack();
    fakesite::FakeSite site_;
    fakesite::FakeGraphql api_{site_};
    sd::testing::TestDatabase db_;
    std::unique_ptr<showdial::testing::ServerProcess> server_;
};

// Request sends one request on a new connection; a transport failure fails the test.
HttpResponse Request(const std::string& method, const std::string& target, const std::string& headers = "");

// Gunzip inflates a gzip body; a body that does not inflate fails the test.
std::string Gunzip(const std::string& body);

}  // namespace chaintest
