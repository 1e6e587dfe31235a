/*
 * Brings up the shared server on first use and sends requests to it. The constructor starts the
 * fake site, then creates and fills the database, and starts the server last, because its
 * environment needs the proxy address and database URL of the other two. The free Get touches the
 * stack before fetching, so a test needs no setup call.
 */
#include "tests/search/search_stack.hpp"

#include <cstdlib>
#include <sstream>

#include "tests/support/fakesite/suggestions.hpp"

namespace searchtest {

// Votes rank rows that share a word, and Quiet Years lacks years and votes to exercise nulls.
std::vector<sdtest::SeriesRow> SeriesFixture() {
    return {
        {"tt0903747", "Breaking Bad", "tvSeries", 2008, 2013, 2300000},
        {"tt1000001", "Bad Sisters", "tvSeries", 2022, std::nullopt, 90000},
        {"tt7134908", "Élite", "tvSeries", 2018, 2024, 100000},
        {"tt0386676", "The Office", "tvSeries", 2005, 2013, 700000},
        {"tt0290978", "The Office", "tvSeries", 2001, 2003, 180000},
        {"tt1000005", "Stories of \"Kaiju\" Island", "tvSeries", 1999, 2000, 1200},
        {"tt1000006", "Quiet Years", "tvMiniSeries", std::nullopt, std::nullopt, std::nullopt},
    };
}

Stack& Stack::Get() {
    static Stack stack;
    return stack;
}

Stack::Stack() : site_(std::make_unique<fakesite::FakeSite>()) {
    db_ = sd::testing::PgServer::Get().CreateDatabase();
    Exec(sdtest::kSeriesTableDdl);
    Exec(sdtest::InsertSeries(SeriesFixture()));
    showdial::testing::ServerOptions options;
    options.env = {{"DRIVERNAME", "postgres"},
                   {"DATASOURCE", db_.url},
                   {"MIGRATE", "true"},
                   {"REFRESH_AFTER", "1s"},
                   {"SUGGEST_URL", fakesite::kSuggestTemplate},
                   {"HTTP_PROXY", site_->ProxyUrl()},
                   {"http_proxy", site_->ProxyUrl()}};
    for (const auto& kv : fakesite::TestEnvironment()) options.env.push_back(kv);
    // An inherited NO_PROXY could route requests around the fake site.
    options.unsetEnv = {"NO_PROXY", "no_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
    auto started = showdial::testing::ServerProcess::Start(std::move(options));
    if (!started) {
        ADD_FAILURE() << "cannot start the server: " << started.error().message;
        // A constructor cannot return an error, and every later test would use an empty server_.
        std::abort();
    }
    server_ = std::move(*started);
}

std::vector<std::string> Stack::LogLines(const std::vector<std::string>& needles) const {
    return server_->StderrLinesWith(needles);
}

HttpResponse Get(const std::string& target) {
    Stack::Get();
    auto r = showdial::testing::Fetch("GET", target);
    if (!r) {
        ADD_FAILURE() << "GET " << target << ": " << r.error().message;
        return {};
    }
    return *r;
}

}  // namespace searchtest
