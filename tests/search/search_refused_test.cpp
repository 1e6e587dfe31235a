// Searches beyond their share of the pool against the built server: the datasets' table is locked
// by the test, so the searches admitted wait in the database (until their statement_timeout); while
// they wait, a further search is refused at once (503, Retry-After, as JSON and as the page) and a
// stored show's page, which needs the database too (no show memory), still answers 200.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/search/search_fixture.hpp"
#include "tests/support/fakesite/pages.hpp"
#include "tests/support/server/stack.hpp"

namespace searchtest {
namespace {

using namespace std::chrono_literals;
using showdial::testing::MustFetch;
using showdial::testing::Stack;

struct ConnCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};

bool Exec(PGconn* conn, const char* sql) {
    PGresult* r = PQexec(conn, sql);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    return ok;
}

// With pool_max_conns=8 the searches' share is 2 connections.
constexpr int kShare = 2;

class RefusedSearch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto& pg = sd::testing::PgServer::Get();
        db_ = new sd::testing::TestDatabase(pg.CreateDatabase());
        pg.Exec(db_->name, sdtest::kSeriesTableDdl);
        pg.Exec(db_->name, sdtest::InsertSeries(SeriesFixture()));
        stack_ = Stack::Start({.settings = {{"SHOW_MEMORY_ENTRIES", "0"}},
                               .dataSource = db_->url + "&pool_max_conns=8"})
                     .value_or(nullptr)
                     .release();
        ASSERT_NE(stack_, nullptr);
        fakesite::ServeShow(stack_->site(), fakesite::MakeShow("tt5600001", "Answered While Searches Wait", 1, 3));
        ASSERT_EQ(MustFetch("GET", "/tvshow?ttid=tt5600001").status, 200);
    }
    static void TearDownTestSuite() {
        delete stack_;
        delete db_;
    }

    // Searches of the datasets waiting for the test's lock, seen from the database.
    static int Waiting() {
        const auto rows = sd::testing::PgServer::Get().Query(
            db_->name,
            "select count(*) from pg_stat_activity where datname = current_database() and wait_event_type = 'Lock' "
            "and query like '%imdb_series%'");
        return rows.empty() ? -1 : std::stoi(rows[0][0].value_or("-1"));
    }

    static sd::testing::TestDatabase* db_;
    static Stack* stack_;
};
sd::testing::TestDatabase* RefusedSearch::db_ = nullptr;
Stack* RefusedSearch::stack_ = nullptr;

TEST_F(RefusedSearch, BeyondItsShareASearchIsRefusedAtOnceWhileAStoredPageIsAnswered) {
    std::unique_ptr<PGconn, ConnCloser> holder(PQconnectdb(db_->keywords.c_str()));
    ASSERT_EQ(PQstatus(holder.get()), CONNECTION_OK) << PQerrorMessage(holder.get());

    // A held search ends at its statement_timeout: a round whose answers came after that is tried
    // again, so what is checked is only what was answered while the share was in use.
    bool seenWhileHeld = false;
    for (int round = 0; round < 8 && !seenWhileHeld; ++round) {
        ASSERT_TRUE(Exec(holder.get(), "begin; lock table imdb_series in access exclusive mode"));
        std::vector<std::thread> held;
        std::vector<int> heldStatus(kShare, 0);
        const char* heldQueries[kShare] = {"breaking", "office"};
        for (int i = 0; i < kShare; ++i) {
            held.emplace_back([&, i] {
                heldStatus[i] = MustFetch("GET", std::string("/api/search?q=") + heldQueries[i]).status;
            });
        }
        int waiting = 0;
        for (int i = 0; i < 400 && (waiting = Waiting()) < kShare; ++i) std::this_thread::sleep_for(1ms);

        const auto api = MustFetch("GET", "/api/search?q=sisters");
        const auto page = MustFetch("GET", "/search?q=quiet");
        const auto show = MustFetch("GET", "/tvshow?ttid=tt5600001");
        const bool stillHeld = waiting == kShare && Waiting() == kShare;
        ASSERT_TRUE(Exec(holder.get(), "rollback"));
        for (auto& t : held) t.join();
        if (!stillHeld) continue;
        seenWhileHeld = true;

        EXPECT_EQ(api.status, 503) << api.raw;
        EXPECT_EQ(api.Header("Retry-After").value_or(""), "1");
        EXPECT_EQ(api.body, "[]");
        EXPECT_EQ(page.status, 503);
        EXPECT_EQ(page.Header("Retry-After").value_or(""), "1");
        EXPECT_NE(page.body.find("<html"), std::string::npos) << "the page, saying why";
        EXPECT_EQ(show.status, 200) << show.raw.substr(0, 400);
        EXPECT_NE(show.body.find("Answered While Searches Wait"), std::string::npos);
        // The held ones were admitted: answered when the lock went, or cut off by the database.
        for (int s : heldStatus) EXPECT_TRUE(s == 200 || s == 503) << s;
    }
    ASSERT_TRUE(seenWhileHeld) << "the held searches never stayed held while the others were answered";

    // With the share free again the same searches are answered.
    const auto after = MustFetch("GET", "/api/search?q=sisters");
    EXPECT_EQ(after.status, 200);
    EXPECT_NE(after.body.find("tt1000001"), std::string::npos) << after.body;
}

}  // namespace
}  // namespace searchtest
