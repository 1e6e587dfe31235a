// The "tvshow" view rendered in the layout from the repository's views directory, with the data
// map GetTVShow builds: the page's contract is present, the drawing has one mark per episode, each
// episode's details are written once (in the table the marks point at), the escaper accepted
// every inserted value, markup in episode texts stays text, and a long show's page stays light.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>

#include "internal/handlers/render.hpp"
#include "internal/handlers/static_files.hpp"
#include "internal/handlers/static_set.hpp"
#include "internal/showview/episodes_json.hpp"
#include "internal/showview/page_data.hpp"
#include "internal/showview/rating_scale.hpp"
#include "platform/html/document.hpp"
#include "platform/view/engine.hpp"

namespace showdial::handlers {
namespace {

using namespace std::chrono;

std::vector<sqlc::Episode> Episodes(int seasons, int per_season) {
    std::vector<sqlc::Episode> list;
    for (int s = 1; s <= seasons; ++s) {
        for (int e = 1; e <= per_season; ++e) {
            sqlc::Episode ep{};
            ep.ID = s * 100 + e, ep.TvShowID = 7, ep.Season = s, ep.Episode = e;
            ep.Released.Time = sys_days{year{2010 + s} / month{1} / day{static_cast<unsigned>(e)}};
            ep.Released.Valid = true;
            ep.Name = "Episode " + std::to_string(e);
            ep.Plot = "Plot.";
            ep.AvgRating = 6.0f + static_cast<float>((s * 7 + e * 3) % 40) / 10.0f;
            ep.VoteCount = 1000 + e;
            list.push_back(ep);
        }
    }
    return list;
}

std::string Render(const sqlc::TvShow& show, const std::vector<sqlc::Episode>& episodes,
                   const std::vector<sqlc::SeasonRating>& seasons = {}, std::optional<double> avg = 8.25,
                   std::optional<double> median = 8.5) {
    auto json = showview::EncodeEpisodes(episodes);
    EXPECT_TRUE(json.has_value());
    const auto data = showview::BuildTvShowData(showview::TvShowPageData{.ttid = show.TtImdb,
                                                                         .show = &show,
                                                                         .episodes = episodes,
                                                                         .episodesJson = json.value_or(""),
                                                                         .avgRating = avg,
                                                                         .medianRating = median,
                                                                         .seasons = showview::SeasonFigureMaps(seasons),
                                                                         .totalVotes = 123456});
    platform::view::Engine engine(std::filesystem::path(SD_SOURCE_DIR) / "views", ".html", false,
                                  platform::view::ChangeCheck::Watch, handlers::PageFuncs(nullptr, nullptr));
    auto page = engine.Render("tvshow", data, "layouts/main");
    EXPECT_TRUE(page.has_value()) << page.error().message;
    return page.value_or("");
}

TEST(TvShowView, RendersTheContractHeatmapChartAndRankings) {
    sqlc::TvShow show{};
    show.ID = 7, show.Name = "Lost & Found", show.TtImdb = "tt0411008";
    auto episodes = Episodes(3, 8);
    episodes[4].AvgRating = 0;  // no rating: an empty heatmap cell and no chart mark
    const std::vector<sqlc::SeasonRating> seasons{{1, 8.25, 8.3}, {2, 7.5, 7.0}, {10, 9.125, 9.0}};
    const std::string html = Render(show, episodes, seasons);
    // The escaper replaces a value it refuses in its context with this marker.
    EXPECT_EQ(html.find("ZgotmplZ"), std::string::npos);

    auto doc = platform::html::Document::Parse(html);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->Select("head > title").size(), 1u);
    EXPECT_EQ(doc->Select("head > title")[0].Text(), "Lost & Found — episode ratings · Showdial");
    // The episodes are written once, as the table's rows, not again as JSON for the script.
    EXPECT_EQ(html.find("tv_show_id"), std::string::npos);
    const auto rows = doc->Select("#episode-table tbody tr");
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(rows[0].Attr("id").value_or(""), "e0");
    EXPECT_EQ(doc->Select("#episode-table tbody tr#e4 td")[3].Text(), "none yet");
    auto stats = doc->Select("#show-stats");
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(std::stod(std::string(stats[0].Attr("data-avg-rating").value_or("0"))), 8.25);
    EXPECT_EQ(std::stod(std::string(stats[0].Attr("data-median-rating").value_or("0"))), 8.5);
    EXPECT_EQ(stats[0].Attr("data-total-votes").value_or(""), "123456");

    // The season figures, one element per season with its average and median.
    std::map<std::string, std::pair<std::string, std::string>> figures;
    for (const auto& e : doc->Select("#season-stats [data-season]")) {
        figures[std::string(*e.Attr("data-season"))] = {std::string(e.Attr("data-avg-rating").value_or("")),
                                                        std::string(e.Attr("data-median-rating").value_or(""))};
    }
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(figures,
              (std::map<std::string, P>{{"1", P{"8.25", "8.3"}}, {"2", P{"7.5", "7"}}, {"10", P{"9.125", "9"}}}));

    EXPECT_EQ(doc->Select("#heatmap tbody td a").size(), 24u);
    EXPECT_EQ(doc->Select("#heatmap td.u").size(), 1u);
    EXPECT_EQ(doc->Select("#heatmap td.u")[0].Text(), "");  // never "0"
    // Each cell points at its episode's row; the heatmap and the chart are one Tab stop each.
    for (const auto& a : doc->Select("#heatmap tbody td a")) {
        const std::string href(a.Attr("href").value_or(""));
        ASSERT_EQ(href.rfind("#e", 0), 0u);
        EXPECT_EQ(doc->Select("#episode-table tr" + href).size(), 1u) << href;
        EXPECT_EQ(a.Attr("tabindex").value_or(""), "-1");
    }
    EXPECT_EQ(doc->Select("#heatmap[role=grid][tabindex=\"0\"]").size(), 1u);
    EXPECT_EQ(doc->Select("#ratings-chart[tabindex=\"0\"]").size(), 1u);
    EXPECT_EQ(doc->Select("#ratings-chart a:not([tabindex=\"-1\"])").size(), 0u);
    // Marks and season bands say what they are without script.
    EXPECT_EQ(doc->Select("#ratings-chart circle.pt > title").size(), 23u);
    EXPECT_EQ(doc->Select("#ratings-chart a.band-link[href=\"/tvshow?ttid=tt0411008&season=2\"] title").size(), 1u);
    EXPECT_EQ(doc->Select("#heatmap tfoot td").size(), 3u);
    EXPECT_EQ(doc->Select("#ratings-chart circle.pt").size(), 23u);
    EXPECT_EQ(doc->Select("#ratings-chart line.trend").size(), 3u);
    EXPECT_EQ(doc->Select("#best li").size(), 5u);
    EXPECT_EQ(doc->Select("#worst li").size(), 5u);
    // Every mark points at its episode's row, whose title links to its season's page on IMDb
    // (these episodes have no id of their own).
    for (const auto& a : doc->Select("#ratings-chart a.ep")) {
        const std::string href(a.Attr("href").value_or(""));
        const auto link = doc->Select("#episode-table tr" + href + " a");
        ASSERT_EQ(link.size(), 1u) << href;
        EXPECT_EQ(std::string(link[0].Attr("href").value_or(""))
                      .rfind("https://www.imdb.com/title/tt0411008/episodes/?season=", 0),
                  0u);
    }
    // A rated cell's colour class is defined, with the colour of its rating, in the palette
    // stylesheet that the page links.
    const auto cell = doc->Select("#heatmap tbody td:not(.u)")[0];
    const std::string rating = cell.Text();
    const std::string cls = showview::ColorClass(std::stod(rating));
    EXPECT_NE(std::string(cell.Attr("class").value_or("")).find(cls), std::string::npos);
    EXPECT_EQ(doc->Select("link[rel=stylesheet][href=\"/static/palette.css\"]").size(), 1u);
    const showview::CellColor color = showview::RatingColor(std::stod(rating));
    EXPECT_NE(PaletteCSS().find("." + cls + "{background:" + color.background + ";color:" + color.text + "}"),
              std::string::npos)
        << cls;
}

TEST(TvShowView, MarkupInTextsStaysText) {
    sqlc::TvShow show{};
    show.ID = 7, show.Name = "\"><img src=x onerror=alert(1)>", show.TtImdb = "tt\"><b>x";
    auto episodes = Episodes(1, 3);
    episodes[0].Name = "<script>alert(1)</script>";
    episodes[1].Name = "\"><img src=x onerror=alert(1)>";
    episodes[2].Name = "</title><svg onload=alert(1)>";
    const std::string html = Render(show, episodes);
    EXPECT_EQ(html.find("<script>alert(1)"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("<svg onload"), std::string::npos);
    auto doc = platform::html::Document::Parse(html);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->Select("img, [onerror], [onload], b").empty());
    EXPECT_EQ(doc->Select("head > title")[0].Text(), show.Name + " — episode ratings · Showdial");
    bool seen = false;
    for (const auto& a : doc->Select("#best a, #worst a")) seen = seen || a.Text() == "S1.E1 <script>alert(1)</script>";
    EXPECT_EQ(doc->Select("#e0 td a")[0].Text(), "<script>alert(1)</script>");
    EXPECT_TRUE(seen);
    for (const auto& a : doc->Select("a[href]")) {
        const std::string href(a.Attr("href").value_or(""));
        EXPECT_EQ(href.find('"'), std::string::npos) << href;
    }
}

TEST(TvShowView, HeadCarriesTheDescriptionAndThePageItsLandmarksCaptionAndCredit) {
    sqlc::TvShow show{};
    show.ID = 7, show.Name = "Breaking Bad", show.TtImdb = "tt0903747", show.Source = "datasets";
    show.UpdatedAt.Valid = true;
    show.UpdatedAt.Time = sys_days{year{2026} / month{12} / day{1}};
    const std::string html = Render(show, Episodes(2, 31), {}, 8.96, 9.0);
    auto doc = platform::html::Document::Parse(html);
    ASSERT_TRUE(doc);
    const std::string line = "Breaking Bad — 62 episodes, average 9.0";
    ASSERT_EQ(doc->Select("head meta[name=description]").size(), 1u);
    EXPECT_EQ(doc->Select("head meta[name=description]")[0].Attr("content").value_or(""), line);
    EXPECT_EQ(doc->Select("head meta[property=\"og:title\"]")[0].Attr("content").value_or(""),
              "Breaking Bad — episode ratings");
    EXPECT_EQ(doc->Select("head meta[property=\"og:description\"]")[0].Attr("content").value_or(""), line);
    EXPECT_EQ(doc->Select("a.sd-skip[href=\"#content\"]").size(), 1u);
    EXPECT_EQ(doc->Select("main#content").size(), 1u);
    EXPECT_EQ(doc->Select("#heatmap[aria-describedby=heat-note]").size(), 1u);
    EXPECT_EQ(doc->Select("#heatmap tbody tr").size(), 31u);
    EXPECT_EQ(doc->Select("#heatmap tbody td a").size(), 62u);
    // Skip links lead to each section, in the order of the page.
    std::vector<std::string> skips;
    for (const auto& a : doc->Select("nav.skips a")) skips.push_back(std::string(a.Attr("href").value_or("")));
    EXPECT_EQ(skips, (std::vector<std::string>{"#chart", "#heat", "#ranks", "#all"}));
    for (const auto& target : skips) EXPECT_EQ(doc->Select(target).size(), 1u) << target;
    EXPECT_NE(doc->Select("#freshness")[0].Text().find("ratings as of 2026-12-01, from IMDb's official datasets"),
              std::string::npos);
    ASSERT_EQ(doc->Select("#credit").size(), 1u);
    EXPECT_EQ(doc->Select("#credit")[0].Text(),
              "Information courtesy of IMDb (https://www.imdb.com). Used with permission.");
    // Nothing inline: scripts and styles are files of this site.
    EXPECT_TRUE(doc->Select("style, [style], script:not([src])").empty());
    for (const auto& e : doc->Select("script[src], link[rel=stylesheet]")) {
        EXPECT_EQ(std::string(e.Attr("src").value_or(e.Attr("href").value_or(""))).rfind("/static/", 0), 0u);
    }

    show.Source = "pages";
    auto other = platform::html::Document::Parse(Render(show, Episodes(1, 2)));
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->Select("#credit").empty());
}

TEST(TvShowView, AShowWithoutARatedEpisodeSaysNoRatingsYetAndLeavesTheFiguresEmpty) {
    sqlc::TvShow show{};
    show.ID = 7, show.Name = "Announced", show.TtImdb = "tt0000001";
    auto episodes = Episodes(1, 3);
    for (auto& e : episodes) e.AvgRating = 0, e.VoteCount = 0;
    // Both what the queries give for no rated episode (nothing) and what they gave before (0).
    for (const std::optional<double> figure : {std::optional<double>(), std::optional<double>(0.0)}) {
        const std::string html = Render(show, episodes, {}, figure, figure);
        auto doc = platform::html::Document::Parse(html);
        ASSERT_TRUE(doc);
        const auto stats = doc->Select("#show-stats");
        ASSERT_EQ(stats.size(), 1u);
        EXPECT_EQ(stats[0].Attr("data-avg-rating").value_or("x"), "");
        EXPECT_EQ(stats[0].Attr("data-median-rating").value_or("x"), "");
        EXPECT_EQ(stats[0].Attr("data-total-votes").value_or(""), "123456");
        const auto figures = doc->Select(".figures dd");
        ASSERT_GE(figures.size(), 2u);
        EXPECT_EQ(figures[0].Text(), "no ratings yet");
        EXPECT_EQ(figures[1].Text(), "no ratings yet");
        EXPECT_EQ(doc->Select("#heatmap tfoot td")[0].Text(), "no ratings yet");
        EXPECT_EQ(doc->Select("head meta[name=description]")[0].Attr("content").value_or(""),
                  "Announced — 3 episodes, no ratings yet");
        EXPECT_TRUE(doc->Select("#ratings-chart circle.pt").empty());
    }
}

// A show of 20 seasons and 500 episodes with titles and plots: its page, gzip-compressed as
// sent, stays within 30 KB.
TEST(TvShowView, ALongShowsPageIsLight) {
    sqlc::TvShow show{};
    show.ID = 7, show.Name = "Twenty Seasons", show.TtImdb = "tt3100020";
    auto episodes = Episodes(20, 25);
    static const char* kWords[] = {"harbour", "ledger", "winter", "static", "undertow", "glass", "north", "fault",
                                   "ashes", "crossing", "signal", "orchard", "engine", "border", "lantern"};
    for (std::size_t i = 0; i < episodes.size(); ++i) {
        auto& e = episodes[i];
        e.TtImdb = "tt" + std::to_string(4000000 + i * 7919 % 900000);
        e.Name = std::string(kWords[i % 15]) + " " + kWords[(i * 7) % 15];
        e.Plot = "When the " + std::string(kWords[(i * 3) % 15]) + " fails, the " + kWords[(i * 11) % 15] +
                 " crew must choose between the " + kWords[(i * 5) % 15] + " and the " + kWords[(i * 13) % 15] +
                 ". Later more happens.";
    }
    const std::string html = Render(show, episodes);
    platform::http::Context c(platform::http::Request{"GET", "/tvshow?ttid=tt3100020", {{"Accept-Encoding", "gzip"}}, {}});
    LastForm last;
    SendHTML(c, html, last);
    const std::size_t gzip = c.response().body.size();
    std::printf("page of 500 episodes: %zu bytes, %zu gzip\n", html.size(), gzip);
    EXPECT_LT(gzip, html.size() / 3);  // it is compressed
    EXPECT_LE(gzip, 30u * 1024);
}

}  // namespace
}  // namespace showdial::handlers
