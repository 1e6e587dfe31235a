// A hostile season page whose episode list sits inside a very deep nest of <div> elements: the
// first sight either stores the show with its episodes or answers a clean 404/502 with nothing
// stored, and the server goes on serving (a normal show is stored right after). The CPU the
// server spent on the page is printed, not asserted, since the machine may be busy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/show/show_page.hpp"

namespace showtest {
namespace {

// ServerCpuSeconds is the user plus system time the server process has used so far.
double ServerCpuSeconds() {
    std::ifstream in("/proc/" + std::to_string(ShowStack().server().Pid()) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which sits in parentheses and may hold spaces.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) rest >> field;
    unsigned long long utime = 0, stime = 0;
    rest >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// NestedSeasonPage is a season page whose card section is wrapped in `levels` <div>s, closed or
// left open to the end of the document (which lets a million levels fit under the body cap).
std::string NestedSeasonPage(const fakesite::Show& show, std::size_t levels, bool closed) {
    std::string page = fakesite::SeasonPage(show.title, {"1"}, show.seasons[0]);
    const std::string list = "<section class=\"sc-1e7f96be-0";
    const std::size_t open = page.find(list);
    const std::size_t close = page.find("</section>", open);
    if (open == std::string::npos || close == std::string::npos) {
        ADD_FAILURE() << "the season page has no card section";
        return page;
    }
    std::string nested;
    nested.reserve(page.size() + levels * 11);
    nested.append(page, 0, open);
    for (std::size_t i = 0; i < levels; ++i) nested += "<div>";
    nested.append(page, open, close + 10 - open);
    if (closed) {
        for (std::size_t i = 0; i < levels; ++i) nested += "</div>";
    }
    nested.append(page, close + 10);
    return nested;
}

struct Case {
    const char* ttid;
    std::size_t levels;
    bool closed;
};

class DeepNesting : public ::testing::TestWithParam<Case> {};

TEST_P(DeepNesting, IsStoredOrRefusedAndTheServerGoesOnServing) {
    const Case c = GetParam();
    Stack& stack = ShowStack();
    fakesite::Show show = fakesite::MakeShow(c.ttid, "Deep Nest", 1, 3);
    const std::string body = NestedSeasonPage(show, c.levels, c.closed);
    ASSERT_LT(body.size(), std::size_t{10} << 20) << "the page must fit under the body cap";
    stack.site().Route(fakesite::ShowUrl(c.ttid), fakesite::HtmlPage(body));
    stack.site().Route(fakesite::SeasonUrl(c.ttid, 1), fakesite::HtmlPage(body));

    const std::size_t requestsBefore = stack.RequestsFor(c.ttid);
    const double cpuBefore = ServerCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto r = Get(std::string("/tvshow?ttid=") + c.ttid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ServerCpuSeconds() - cpuBefore;
    // A first sight reads the show page and then each season's page: the time covers them all.
    std::printf("%zu levels (%s, %zu bytes): %d after %zu pages, server CPU %.2f s, wall %.2f s\n", c.levels,
                c.closed ? "closed" : "left open", body.size(), r.status, stack.RequestsFor(c.ttid) - requestsBefore,
                cpu, wall);

    const std::string shows =
        stack.Scalar(std::string("select count(*) from tv_show where tt_imdb = '") + c.ttid + "'");
    const std::string episodes = stack.Scalar(
        std::string("select count(*) from episodes e join tv_show s on s.id = e.tv_show_id where s.tt_imdb = '") +
        c.ttid + "'");
    if (r.status == 200) {
        EXPECT_EQ(shows, "1");
        EXPECT_EQ(episodes, "3");
        // Every card read whole: the nesting must not cut a card's fields off from it.
        const auto rows = stack.Query(
            std::string("select e.episode, e.name, e.plot, e.avg_rating from episodes e join tv_show s on s.id = "
                        "e.tv_show_id where s.tt_imdb = '") +
            c.ttid + "' order by e.season, e.episode");
        ASSERT_EQ(rows.size(), 3u);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const fakesite::Card& card = show.seasons[0][i];
            EXPECT_EQ(rows[i][0].value_or(""), std::to_string(i + 1));
            EXPECT_EQ(rows[i][1].value_or(""), "Episode " + std::to_string(i + 1));
            EXPECT_EQ(rows[i][2].value_or(""), card.plot);
            EXPECT_NEAR(std::stod(rows[i][3].value_or("0")), std::stod(card.rating), 1e-6);
        }
        auto page = ParseShowPage(r.body);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->heatmapCells, 3u);
    } else {
        EXPECT_TRUE(r.status == 404 || r.status == 502) << r.status << ": " << r.body;
        EXPECT_EQ(shows, "0");
        EXPECT_EQ(episodes, "0");
    }

    const std::string after = std::string(c.ttid) + "9";
    fakesite::ServeShow(stack.site(), fakesite::MakeShow(after, "Plain After Deep", 1, 2));
    EXPECT_EQ(Get("/tvshow?ttid=" + after).status, 200);
    EXPECT_EQ(stack.Scalar("select count(*) from episodes e join tv_show s on s.id = e.tv_show_id where s.tt_imdb = '" +
                           after + "'"),
              "2");
}

INSTANTIATE_TEST_SUITE_P(Levels, DeepNesting,
                         ::testing::Values(Case{"tt4200001", 100'000, true}, Case{"tt4200002", 100'000, false},
                                           Case{"tt4200003", 1'000'000, false}));

}  // namespace
}  // namespace showtest
