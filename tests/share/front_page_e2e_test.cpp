// The front page of what people look at, end to end: six shows stored and looked at by one server,
// and the server that starts next over the same database lists them, most looked at first and
// the latest added first, each with its years, episodes and average (the lists are read when the
// server starts and then once a minute, so a new start is what shows the new lists at once).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "platform/html/document.hpp"
#include "tests/support/fakesite/pages.hpp"
#include "tests/support/server/stack.hpp"

namespace showtest {
namespace {

using showdial::testing::MustFetch;
using showdial::testing::Stack;

TEST(FrontPage, ListsTheMostLookedAtAndTheLatestStoredShows) {
    sd::testing::TestDatabase db = sd::testing::PgServer::Get().CreateDatabase();
    const showdial::testing::Settings settings = {{"EPISODE_SOURCES", "pages"}};
    {
        auto first = Stack::Start({.settings = settings, .dataSource = db.url});
        ASSERT_TRUE(first) << first.error().message;
        // Six shows, the first few stored; the fixed list stays while fewer than six are stored.
        for (int i = 1; i <= 6; ++i) {
            auto show = fakesite::MakeShow("tt520000" + std::to_string(i), "Listed " + std::to_string(i), 2, 3);
            fakesite::ServeShow((*first)->site(), show);
            ASSERT_EQ(MustFetch("GET", "/tvshow?ttid=" + show.ttid).status, 200) << i;
        }
        // Looked at again: show 3 most, then show 5; the others only on their first sight.
        for (int n = 0; n < 3; ++n) ASSERT_EQ(MustFetch("GET", "/tvshow?ttid=tt5200003").status, 200);
        ASSERT_EQ(MustFetch("GET", "/tvshow?ttid=tt5200005").status, 200);
        // The front page read its lists at start, before any show was stored.
        auto doc = platform::html::Document::Parse(MustFetch("GET", "/").body);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->Select("#ix-fixed li").size(), 6u);
    }
    auto next = Stack::Start({.settings = settings, .dataSource = db.url});
    ASSERT_TRUE(next) << next.error().message;
    const auto page = MustFetch("GET", "/");
    ASSERT_EQ(page.status, 200);
    auto doc = platform::html::Document::Parse(page.body);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->Select("#ix-fixed").empty());
    const auto popular = doc->Select("#ix-popular li a");
    ASSERT_EQ(popular.size(), 2u);
    EXPECT_EQ(popular[0].Attr("href").value_or(""), "/tvshow?ttid=tt5200003");
    EXPECT_EQ(popular[1].Attr("href").value_or(""), "/tvshow?ttid=tt5200005");
    const auto recent = doc->Select("#ix-recent li a");
    ASSERT_EQ(recent.size(), 6u);
    EXPECT_EQ(recent[0].Attr("href").value_or(""), "/tvshow?ttid=tt5200006");
    EXPECT_EQ(recent[5].Attr("href").value_or(""), "/tvshow?ttid=tt5200001");
    EXPECT_EQ(doc->Select("#ix-recent li strong")[0].Text(), "Listed 6");
    // Years and episodes as stored, and the average over the rated episodes to one decimal.
    const std::string where = " from episodes e join tv_show s on s.id = e.tv_show_id where s.tt_imdb = 'tt5200006'";
    const std::string first =
        sd::testing::PgServer::Get().Scalar(db.name, "select min(extract(year from released))::int" + where);
    const std::string last =
        sd::testing::PgServer::Get().Scalar(db.name, "select max(extract(year from released))::int" + where);
    const std::string line = doc->Select("#ix-recent li span")[0].Text();
    EXPECT_EQ(line, (first == last ? first : first + "–" + last) + " · 6 episodes");
    char avg[8];
    std::snprintf(avg, sizeof avg, "%.1f",
                  std::stod(sd::testing::PgServer::Get().Scalar(
                      db.name, "select avg(avg_rating) filter (where avg_rating > 0)" + where)));
    ASSERT_EQ(doc->Select("#ix-recent li .ix-avg").size(), 6u);
    EXPECT_EQ(doc->Select("#ix-recent li .ix-avg")[0].Text(), avg);
}

}  // namespace
}  // namespace showtest
