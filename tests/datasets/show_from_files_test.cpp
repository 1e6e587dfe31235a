// A show whose remote answers are all refused, found in the imported daily files: the episode
// pages answer 403, the GraphQL endpoint 403, and the datasets source fills the show. Its page
// names the source and carries the datasets' credit line; the next request is the stored show.
#include <gtest/gtest.h>

#include <string>

#include "platform/html/document.hpp"
#include "tests/support/datasets/imported_files.hpp"
#include "tests/support/fakesite/pages.hpp"
#include "tests/support/server/stack.hpp"

namespace datasetstest {
namespace {

using sdtest::ImportedChainStack;
using sdtest::ImportedFiles;
using sdtest::kImportedShow;
using sdtest::kImportedTitle;
using showdial::testing::HttpResponse;
using showdial::testing::kBrowserAccept;

HttpResponse Request(const std::string& method, const std::string& target, const std::string& headers = "") {
    ImportedChainStack();
    return showdial::testing::MustFetch(method, target, headers);
}

fakesite::Page Forbidden() {
    fakesite::Page page = fakesite::HtmlPage("<html><body><h1>403 ERROR</h1>Request blocked.</body></html>");
    page.status = 403;
    return page;
}

// The GraphQL endpoint answers every request with a 403 page while this lives.
struct BlockedApi {
    explicit BlockedApi(fakesite::FakeGraphql& api) : api(api) { api.AnswerAll(Forbidden()); }
    ~BlockedApi() { api.AnswerAll(std::nullopt); }
    fakesite::FakeGraphql& api;
};

std::string Text(const platform::html::Document& doc, const char* selector) {
    const auto found = doc.Select(selector);
    if (found.size() != 1) {
        ADD_FAILURE() << selector << " matches " << found.size() << " elements";
        return {};
    }
    return found[0].Text();
}

TEST(DatasetsInTheChain, BothRemotesRefusingTheShowComesFromTheImportedFilesWithTheCreditLine) {
    auto& stack = ImportedChainStack();
    const std::string ttid = kImportedShow;
    stack.site().Route(fakesite::ShowUrl(ttid), Forbidden());
    HttpResponse first;
    {
        BlockedApi blocked(stack.api());
        first = Request("GET", "/tvshow?ttid=" + ttid, kBrowserAccept);
    }
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.Header("Content-Type").value_or(""), "text/html; charset=utf-8");

    // Both remotes were asked and refused; the datasets answered.
    EXPECT_EQ(stack.LogLines({"WARN source failed ttid=" + ttid, "source=pages reason=blocked"}).size(), 1u);
    EXPECT_EQ(stack.LogLines({"WARN source failed ttid=" + ttid, "source=graphql reason=blocked"}).size(), 1u);
    EXPECT_EQ(stack.LogLines({"episodes found ttid=" + ttid, "source=datasets", "length=4"}).size(), 1u)
        << "no log line says the datasets found the show's four episodes";
    EXPECT_TRUE(stack.LogLines({"ttid=" + ttid, "source=datasets reason="}).empty());

    // Stored as the files have it: no air date, the year of the episode's own row, no plot.
    EXPECT_EQ(stack.Scalar("select name || '|' || source from tv_show where tt_imdb = '" + ttid + "'"),
              std::string(kImportedTitle) + "|datasets");
    // With the series' own facts from title.basics and title.ratings.
    EXPECT_EQ(stack.Scalar("select start_year || '-' || coalesce(end_year::text, '') || ' ' || genres || ' ' || "
                           "series_rating || ' ' || series_votes from tv_show where tt_imdb = '" + ttid + "'"),
              "2015-2017 Drama 7.9 5000");
    const std::string episodes =
        "from episodes e join tv_show s on s.id = e.tv_show_id where s.tt_imdb = '" + ttid + "'";
    EXPECT_EQ(stack.Scalar("select string_agg(e.season || 'x' || e.episode || ' ' || coalesce(e.released::text, "
                           "'-') || ' ' || coalesce(e.air_year::text, '-') || ' ' || e.name || ' ' || e.avg_rating "
                           "|| ' ' || e.vote_count || ' ' || coalesce(e.tt_imdb, '-') || ' [' || e.plot || ']', "
                           "'|' order by e.season, e.episode) " +
                           episodes),
              "1x1 - 2015 Arrival 7.5 1200 tt8100011 []|"
              "1x2 - 2015 D\xC3\xA9part 8.3 900 tt8100012 []|"
              "2x1 - - Episode 1 6.1 50 tt8100013 []|"
              "2x2 - 2017 Finale 0 0 tt8100014 []");
    EXPECT_EQ(stack.Scalar("select count(*) " + episodes + " and e.released is null and e.air_year is not null"), "3");

    // The page: the title, the credit line word for word, and where the ratings came from.
    auto doc = platform::html::Document::Parse(first.body);
    ASSERT_TRUE(doc);
    EXPECT_EQ(Text(*doc, "#show-stats h1"), kImportedTitle);
    EXPECT_EQ(Text(*doc, "#credit"), "Information courtesy of IMDb (https://www.imdb.com). Used with permission.");
    EXPECT_NE(Text(*doc, "#freshness").find("from IMDb's official datasets"), std::string::npos)
        << Text(*doc, "#freshness");
    EXPECT_EQ(doc->Select("#heatmap td.cell").size(), 4u);

    // The second request reads the stored show: with the files' rows gone and both remotes
    // answering again, the page is the same and no source is asked.
    stack.Exec("delete from imdb_episodes where parent_tconst = '" + ttid +
               "'; delete from imdb_series where tconst = '" + ttid + "'");
    const std::size_t remoteBefore = stack.RequestsFor(ttid);
    const HttpResponse second = Request("GET", "/tvshow?ttid=" + ttid, kBrowserAccept);
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(stack.RequestsFor(ttid), remoteBefore);
    EXPECT_EQ(stack.LogLines({"ttid=" + ttid, "source failed"}).size(), 2u);
    EXPECT_EQ(stack.LogLines({"episodes found ttid=" + ttid}).size(), 1u);
    EXPECT_EQ(stack.Scalar("select count(*) from tv_show where tt_imdb = '" + ttid + "'"), "1");
}

// A show the remotes can serve is not credited to the datasets, even when the files hold it.
TEST(DatasetsInTheChain, AShowFromTheEpisodePagesCarriesNoCreditLine) {
    auto& stack = ImportedChainStack();
    const std::string ttid = "tt8100002";
    fakesite::ServeShow(stack.site(), fakesite::MakeShow(ttid, "Sidelined On The Site", 1, 2));
    const HttpResponse r = Request("GET", "/tvshow?ttid=" + ttid, kBrowserAccept);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(stack.Scalar("select source from tv_show where tt_imdb = '" + ttid + "'"), "pages");
    auto doc = platform::html::Document::Parse(r.body);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->Select("#credit").empty());
    EXPECT_EQ(r.body.find("Information courtesy of IMDb"), std::string::npos);
}

// The next day's files move ratings and list a new episode: the import brings the stored show up
// to date (in another process than the server), and the server's next page shows it.
TEST(DatasetsInTheChain, AnImportOfNewFilesUpdatesTheStoredShowAndItsPage) {
    auto& stack = ImportedChainStack();
    const std::string ttid = kImportedShow;
    ASSERT_EQ(Request("GET", "/tvshow?ttid=" + ttid).status, 200);  // stored, if it was not yet
    const std::string show = "select %s from tv_show where tt_imdb = '" + ttid + "'";
    auto column = [&](const std::string& expr) {
        std::string sql = show;
        sql.replace(sql.find("%s"), 2, expr);
        return stack.Scalar(sql);
    };
    stack.Exec("update tv_show set updated_at = updated_at - interval '1 day' where tt_imdb = '" + ttid + "'");
    const std::string before = column("updated_at::text"), created = column("created_at::text"),
                      popularity = column("popularity::text");

    fakesite::DatasetFiles next = ImportedFiles();
    auto replace = [](std::string& text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace(next.ratings, "tt8100011\t7.5\t1200\n", "tt8100011\t7.7\t1300\n");
    next.ratings += "tt8100014\t6.6\t20\ntt8100015\t8.0\t30\n";
    // The new rows go where the daily files would list them (the import takes any order).
    replace(next.basics, "tt8100021\t",
            "tt8100015\ttvEpisode\tEpilogue\tEpilogue\t0\t2018\t\\N\t45\tDrama\ntt8100021\t");
    replace(next.episodes, "tt8100021\t", "tt8100015\ttt8100001\t2\t3\ntt8100021\t");
    const auto run = stack.Import(next);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("imported 2 series, 6 episodes and "), std::string::npos) << run.output;
    // Other tests' stored shows may take the files' ratings too; this one gains one episode.
    EXPECT_NE(run.output.find(" 1 added, "), std::string::npos) << run.output;

    EXPECT_EQ(stack.Scalar("select string_agg(e.season || 'x' || e.episode || ' ' || coalesce(e.released::text, "
                           "'-') || ' ' || coalesce(e.air_year::text, '-') || ' ' || e.name || ' ' || e.avg_rating "
                           "|| ' ' || e.vote_count, '|' order by e.season, e.episode) from episodes e join tv_show s "
                           "on s.id = e.tv_show_id where s.tt_imdb = '" +
                           ttid + "'"),
              "1x1 - 2015 Arrival 7.7 1300|1x2 - 2015 D\xC3\xA9part 8.3 900|2x1 - - Episode 1 6.1 50|"
              "2x2 - 2017 Finale 6.6 20|2x3 - 2018 Epilogue 8 30");
    EXPECT_EQ(column("(updated_at > '" + before + "')::text"), "true");
    EXPECT_EQ(column("created_at::text"), created);
    EXPECT_EQ(column("popularity::text"), popularity);

    // The server reads the new figures: every episode is rated now.
    const HttpResponse page = Request("GET", "/tvshow?ttid=" + ttid, kBrowserAccept);
    ASSERT_EQ(page.status, 200);
    auto doc = platform::html::Document::Parse(page.body);
    ASSERT_TRUE(doc);
    const auto stats = doc->Select("#show-stats");
    ASSERT_EQ(stats.size(), 1u);
    double sum = 0;
    for (float r : {7.7f, 8.3f, 6.1f, 6.6f, 8.0f}) sum += r;
    EXPECT_NEAR(std::stod(std::string(stats[0].Attr("data-avg-rating").value_or("0"))), sum / 5, 1e-9);
    EXPECT_NEAR(std::stod(std::string(stats[0].Attr("data-median-rating").value_or("0"))), double(7.7f), 1e-9);
    EXPECT_EQ(stats[0].Attr("data-total-votes").value_or(""), "2300");
    EXPECT_EQ(doc->Select("#heatmap td.cell.rated").size(), 5u);
    EXPECT_EQ(Text(*doc, "#credit"), "Information courtesy of IMDb (https://www.imdb.com). Used with permission.");
}

}  // namespace
}  // namespace datasetstest
