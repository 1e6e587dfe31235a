// The "tvshow" view rendered in the layout from the repository's views directory, with the data
// map GetTVShow builds: the page's contract is present, the drawing has one mark per episode, the
// escaper accepted every inserted value, and markup in episode texts stays text.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>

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

// Builds a full grid of rated episodes, season by season, with values that follow from the season
// and the number alone, so a test can work out any of them. The episode number is also the day in
// January, so up to 31 episodes a season keep their dates in that month; IDs stay distinct below
// 100 a season.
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
            // The remainder runs from 0 to 39, so ratings lie between 6.0 and 9.9 in whole tenths
            // and no generated episode counts as unrated. S1 E1 gives (7 + 3) % 40 = 10, hence
            // 7.0. A test that needs an unrated episode sets the rating to 0 afterwards.
            ep.AvgRating = 6.0f + static_cast<float>((s * 7 + e * 3) % 40) / 10.0f;
            ep.VoteCount = 1000 + e;
            list.push_back(ep);
        }
    }
    return list;
}

// Takes the same road as a page request, from rows through encoded episodes and the data map to
// the template inside its layout, and returns the HTML. The defaults give a show with headline
// figures and no season figures. The vote total is fixed at 123456, whatever votes the episodes
// carry.
std::string Render(const sqlc::TvShow& show, const std::vector<sqlc::Episode>& episodes,
                   const std::vector<sqlc::SeasonRating>& seasons = {}, std::optional<double> avg = 8.25,
                   std::optional<double> median = 8.5) {
    auto json = showview::EncodeEpisodes(episodes);
    // The checks here are EXPECT, since ASSERT returns from the function without a value and so
    // compiles only in void ones. After a failure the helper goes on with an empty string, and the
    // caller's own checks then fail too.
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
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // page that rendered.
    EXPECT_TRUE(page.has_value()) << page.error().message;
    return page.value_or("");
}

// Three seasons of eight give 24 episodes, one of them unrated, which fixes the counts below: 24
// cells, 23 marks, three averages and three trend lines.
TEST(TvShowView, RendersTheContractHeatmapChartAndRankings) {
    sqlc::TvShow show{};
    show.ID = 7, show.Name = "Lost & Found", show.TtImdb = "tt0411008";
    auto episodes = Episodes(3, 8);
    // Index 4 is S1 E5, since the list runs through season 1 first.
    episodes[4].AvgRating = 0;  // no rating: an empty heatmap cell and no chart mark
    // Season 10 checks a number of two digits, and 9.125 a figure with more decimals than the page
    // shows elsewhere.
    const std::vector<sqlc::SeasonRating> seasons{{1, 8.25, 8.3}, {2, 7.5, 7.0}, {10, 9.125, 9.0}};
    const std::string html = Render(show, episodes, seasons);
    // The escaper replaces a value it refuses in its context with this marker.
    EXPECT_EQ(html.find("ZgotmplZ"), std::string::npos);

    auto doc = platform::html::Document::Parse(html);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->Select("head > title").size(), 1u);
    // The parser decodes entities, so the ampersand is compared as plain text although the markup
    // has to escape it.
    EXPECT_EQ(doc->Select("head > title")[0].Text(), "Lost & Found — episode ratings · Showdial");
    auto list = doc->Select("#episodes");
    ASSERT_EQ(list.size(), 1u);
    // The attribute has to come back from the parser byte for byte as the encoder wrote it,
    // although its JSON is full of quotes that the template must escape.
    EXPECT_EQ(list[0].Attr("data-episodes").value_or(""), showview::EncodeEpisodes(episodes).value());
    auto stats = doc->Select("#show-stats");
    ASSERT_EQ(stats.size(), 1u);
    // Parsed to a number, so the test does not depend on how many decimals are written. Exact
    // comparison works because 8.25 and 8.5 have exact binary forms.
    EXPECT_EQ(std::stod(std::string(stats[0].Attr("data-avg-rating").value_or("0"))), 8.25);
    EXPECT_EQ(std::stod(std::string(stats[0].Attr("data-median-rating").value_or("0"))), 8.5);
    EXPECT_EQ(stats[0].Attr("data-total-votes").value_or(""), "123456");

    // The season figures, one element per season with its average and median.
    std::map<std::string, std::pair<std::string, std::string>> figures;
    for (const auto& e : doc->Select("#season-stats [data-season]")) {
        // Dereferencing the attribute needs no check: the selector matches only elements that have
        // it. Keying by season makes the comparison independent of the order on the page.
        figures[std::string(*e.Attr("data-season"))] = {std::string(e.Attr("data-avg-rating").value_or("")),
                                                        std::string(e.Attr("data-median-rating").value_or(""))};
    }
    using P = std::pair<std::string, std::string>;
    // The figures are written in their shortest form, so 7.0 is expected as "7" and 9.125 keeps
    // its three decimals.
    EXPECT_EQ(figures,
              (std::map<std::string, P>{{"1", P{"8.25", "8.3"}}, {"2", P{"7.5", "7"}}, {"10", P{"9.125", "9"}}}));

    EXPECT_EQ(doc->Select("#heatmap td.cell").size(), 24u);
    EXPECT_EQ(doc->Select("#heatmap td.cell.unrated").size(), 1u);
    EXPECT_EQ(doc->Select("#heatmap td.cell.unrated")[0].Text(), "");  // never "0"
    EXPECT_EQ(doc->Select("#heatmap tfoot td").size(), 3u);
    EXPECT_EQ(doc->Select("#ratings-chart circle.pt").size(), 23u);
    EXPECT_EQ(doc->Select("#ratings-chart line.trend").size(), 3u);
    // With 23 rated episodes both lists can be filled without sharing an episode; that takes at
    // least ten.
    EXPECT_EQ(doc->Select("#best li").size(), 5u);
    EXPECT_EQ(doc->Select("#worst li").size(), 5u);
    // Every mark links to its season's page on IMDb.
    for (const auto& a : doc->Select("#ratings-chart a")) {
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the address begins with this prefix.
        EXPECT_EQ(
            std::string(a.Attr("href").value_or("")).rfind("https://www.imdb.com/title/tt0411008/episodes/?season=", 0),
            0u);
    }
    // A rated cell's colour class is defined, with the colour of its rating, in the palette
    // stylesheet that the page links.
    const auto cell = doc->Select("#heatmap td.cell.rated")[0];
    // The class is worked out again from the text in the cell. That loses nothing here, because
    // the generated ratings are whole tenths and the cell shows one decimal.
    const std::string rating = cell.Text();
    const std::string cls = showview::ColorClass(std::stod(rating));
    EXPECT_NE(std::string(cell.Attr("class").value_or("")).find(cls), std::string::npos);
    EXPECT_EQ(doc->Select("link[rel=stylesheet][href=\"/static/palette.css\"]").size(), 1u);
    const showview::CellColor color = showview::RatingColor(std::stod(rating));
    // The whole rule is searched for, so a class that exists with another background or text
    // colour fails as well.
    EXPECT_NE(PaletteCSS().find("." + cls + "{background:" + color.background + ";color:" + color.text + "}"),
              std::string::npos)
        << cls;
}

// Puts markup that would close an attribute, a title or an element into the show's name, its
// identifier and the episode names. The raw HTML is searched first, then the parsed tree, which
// shows what a parser really makes of the page.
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
    // The chart is itself drawn as SVG, so the search is for the tag with its handler and not for
    // the bare tag.
    EXPECT_EQ(html.find("<svg onload"), std::string::npos);
    auto doc = platform::html::Document::Parse(html);
    ASSERT_TRUE(doc);
    // The b element would come from the identifier and the others from the names; the page has
    // none of its own.
    EXPECT_TRUE(doc->Select("img, [onerror], [onload], b").empty());
    // Equality with the unescaped name shows that the text was kept whole, not stripped or cut.
    EXPECT_EQ(doc->Select("head > title")[0].Text(), show.Name + " — episode ratings · Showdial");
    bool seen = false;
    // All three episodes are rated, so all are among the best five and S1.E1 must be there,
    // whatever its place.
    for (const auto& a : doc->Select("#best a")) seen = seen || a.Text() == "S1.E1 <script>alert(1)</script>";
    EXPECT_TRUE(seen);
    for (const auto& a : doc->Select("a[href]")) {
        const std::string href(a.Attr("href").value_or(""));
        // Attribute values arrive decoded, so a quote that was merely HTML-escaped would still be
        // found here. The one in the identifier has to be percent-encoded as %22.
        EXPECT_EQ(href.find('"'), std::string::npos) << href;
    }
}

// Two seasons of 31 episodes give the 62 in the description, and the average of 8.96 is written
// with one decimal as 9.0.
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
    EXPECT_EQ(doc->Select("#heatmap > caption").size(), 1u);
    // Rows are episode positions, so two seasons of 31 share 31 rows and fill 62 cells.
    EXPECT_EQ(doc->Select("#heatmap tbody tr").size(), 31u);
    // Every cell link has its accessible name.
    const auto cells = doc->Select("#heatmap td.cell a");
    ASSERT_EQ(cells.size(), 62u);
    // The label ends with the rating that the cell shows, so it is built from the cell's own text.
    EXPECT_EQ(cells[0].Attr("aria-label").value_or(""), "S1 E1, Episode 1, " + cells[0].Text());
    for (const auto& a : cells) EXPECT_FALSE(a.Attr("aria-label").value_or("").empty());
    EXPECT_NE(doc->Select("#freshness")[0].Text().find("ratings as of 2026-12-01, from IMDb's official datasets"),
              std::string::npos);
    ASSERT_EQ(doc->Select("#credit").size(), 1u);
    EXPECT_EQ(doc->Select("#credit")[0].Text(),
              "Information courtesy of IMDb (https://www.imdb.com). Used with permission.");
    // Nothing inline: scripts and styles are files of this site.
    EXPECT_TRUE(doc->Select("style, [style], script:not([src])").empty());
    for (const auto& e : doc->Select("script[src], link[rel=stylesheet]")) {
        // A script has src and a stylesheet link has href; the nested fallback reads whichever is
        // present, and an element with neither fails on the empty string.
        EXPECT_EQ(std::string(e.Attr("src").value_or(e.Attr("href").value_or(""))).rfind("/static/", 0), 0u);
    }

    // The credit depends on the source of the data: the same show with another source must not
    // carry it.
    show.Source = "pages";
    auto other = platform::html::Document::Parse(Render(show, Episodes(1, 2)));
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->Select("#credit").empty());
}

// The page has to treat an absent figure and a figure of 0 alike, so the same checks run for both.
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
        // The fallback "x" tells a missing attribute from an empty one: the attribute must be
        // there with nothing in it.
        EXPECT_EQ(stats[0].Attr("data-avg-rating").value_or("x"), "");
        EXPECT_EQ(stats[0].Attr("data-median-rating").value_or("x"), "");
        EXPECT_EQ(stats[0].Attr("data-total-votes").value_or(""), "123456");
        const auto figures = doc->Select(".figures dd");
        // Stops the test before the two figures are indexed if the page has fewer.
        ASSERT_GE(figures.size(), 2u);
        EXPECT_EQ(figures[0].Text(), "no ratings yet");
        EXPECT_EQ(figures[1].Text(), "no ratings yet");
        EXPECT_EQ(doc->Select("#heatmap tfoot td")[0].Text(), "no ratings yet");
        EXPECT_EQ(doc->Select("head meta[name=description]")[0].Attr("content").value_or(""),
                  "Announced — 3 episodes, no ratings yet");
        EXPECT_TRUE(doc->Select("#ratings-chart circle.pt").empty());
    }
}

}  // namespace
}  // namespace showdial::handlers
