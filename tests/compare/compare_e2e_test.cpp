// The compare page and its JSON against the running server: two shows not yet stored are fetched
// as first sights and compared (names, one chart, the season table, links to each show); one
// unknown show among three takes its place as "not found" while the others are compared; the JSON
// matches the database's rows; refusals are clear; a show is added by id or by name with a
// redirect to the new set; the page's link preview is a card of its shows (decoded: its size), and
// the show page offers the "compare with…" control.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/html/document.hpp"
#include "tests/compare/compare_stack.hpp"
#include "tests/support/png/png.hpp"

namespace comparetest {
namespace {

using showdial::testing::kBrowserAccept;

platform::html::Document Parse(const std::string& html) {
    auto doc = platform::html::Document::Parse(html);
    EXPECT_TRUE(doc);
    return std::move(*doc);
}

// The callers compare the returned list with a whole vector, so one check covers the number of
// matches, their order and their wording; a selector that matches nothing gives an empty list,
// which fails against the expected names.
std::vector<std::string> Texts(const platform::html::Document& doc, const char* selector) {
    std::vector<std::string> out;
    for (const auto& e : doc.Select(selector)) out.push_back(e.Text());
    return out;
}

// The third argument of Serve sets how many seasons a show has, and season n brings n + 3
// episodes: two seasons give 4 + 5 = 9 marks, three give 4 + 5 + 6 = 15. Change a season count
// here and the mark, trend and table row counts below must change with it.
TEST(Compare, TwoShowsAreFetchedAndComparedOnOnePage) {
    Serve("tt7700101", "Harbour Nights", 2, 7.0, 0.1);
    Serve("tt7700102", "The Long Field", 3, 6.0, 0.15);
    const auto r = Get("/compare?ttid=tt7700101&ttid=tt7700102", kBrowserAccept);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto doc = Parse(r.body);
    // The legend keeps the order of the ttid parameters, and the classes s0 and s1 in the chart
    // follow the same order.
    EXPECT_EQ(Texts(doc, "#compare-legend .cmp-name"), (std::vector<std::string>{"Harbour Nights", "The Long Field"}));
    EXPECT_EQ(doc.Select("svg#compare-chart").size(), 1u);
    // Every rated episode is a mark in the position view (4 + 5 and 4 + 5 + 6) and every season in
    // the season view; each show's marks are of one shape of its own.
    const auto shows = doc.Select("#compare-chart .mode-position > g");
    ASSERT_EQ(shows.size(), 2u);
    EXPECT_EQ(doc.Select("#compare-chart .mode-position > g.s0 path.mk").size(), 9u);
    EXPECT_EQ(doc.Select("#compare-chart .mode-position > g.s1 path.mk").size(), 15u);
    EXPECT_EQ(doc.Select("#compare-chart .mode-season > g.s1 path.mk").size(), 3u);
    // One trend line is drawn for each season, not one for the whole show, hence three for the
    // three seasons of the second show.
    EXPECT_EQ(doc.Select("#compare-chart .mode-position > g.s1 line.trend").size(), 3u);
    // Without a by parameter the page falls back to the position view. A missing attribute becomes
    // an empty string through value_or, so it fails the comparison instead of being read from an
    // empty optional.
    EXPECT_EQ(doc.Select("#compare-figure").front().Attr("data-by").value_or(""), "position");
    // Season averages side by side: three rows, two columns of shows.
    EXPECT_EQ(Texts(doc, "#compare-seasons tbody th"),
              (std::vector<std::string>{"Season 1", "Season 2", "Season 3"}));
    EXPECT_EQ(doc.Select("#compare-seasons tbody tr:first-child td").size(), 2u);
    EXPECT_EQ(doc.Select("#compare-seasons td.best").size(), 2u);
    EXPECT_EQ(doc.Select("#compare-seasons td.worst").size(), 2u);
    EXPECT_EQ(Texts(doc, "#compare-figures tbody th"),
              (std::vector<std::string>{"Years", "Episodes", "Seasons", "Average", "Median", "Votes", "Series rating",
                                        "Best season", "Worst season"}));
    // Links to each show's own page.
    std::set<std::string> links;
    // A set is used because only the distinct targets matter: a show linked twice in the head
    // would still pass, but a link to anything else would not.
    for (const auto& a : doc.Select("#compare-figures thead a")) links.insert(std::string(a.Attr("href").value_or("")));
    EXPECT_EQ(links, (std::set<std::string>{"/tvshow?ttid=tt7700101", "/tvshow?ttid=tt7700102"}));
    // Both were stored as first sights would be.
    EXPECT_EQ(CompareStack().Scalar("select count(*) from tv_show where tt_imdb in ('tt7700101', 'tt7700102')"), "2");
    // Nothing inline: the page runs under the site's policy.
    EXPECT_TRUE(doc.Select("style, [style], script:not([src])").empty());

    // By season, from the address.
    const auto bySeason = Get("/compare?ttid=tt7700101&ttid=tt7700102&by=season", kBrowserAccept);
    // Both shows are stored by now, so this second request differs from the first only in its by
    // parameter.
    ASSERT_EQ(bySeason.status, 200);
    const auto sdoc = Parse(bySeason.body);
    EXPECT_EQ(sdoc.Select("#compare-figure").front().Attr("data-by").value_or(""), "season");
    EXPECT_EQ(sdoc.Select("#by-season[aria-current]").size(), 1u);
    // The add form has an input named by, so the chosen mode travels along when a show is added;
    // the by=season redirect in the add test covers the server's side of that.
    EXPECT_EQ(sdoc.Select("#compare-add input[name=by]").size(), 1u);
}

// tt7700202 is deliberately not passed to Serve. It is placed in the middle, so that a page which
// dropped it and moved the later shows up would be caught by the checks on order and on s1 and s2.
TEST(Compare, AnUnknownShowAmongThreeIsNamedNotFoundAndTheOthersAreCompared) {
    Serve("tt7700201", "North Pier", 2, 7.5, 0.05);
    Serve("tt7700203", "South Pier", 1, 8.0, 0.1);
    const auto r = Get("/compare?ttid=tt7700201&ttid=tt7700202&ttid=tt7700203", kBrowserAccept);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto doc = Parse(r.body);
    // With no name to show, the legend falls back to the id, in the place the address gave it.
    EXPECT_EQ(Texts(doc, "#compare-legend .cmp-name"), (std::vector<std::string>{"North Pier", "tt7700202", "South Pier"}));
    const auto reason = doc.Select("[data-reason=tt7700202]");
    ASSERT_EQ(reason.size(), 1u);
    EXPECT_NE(reason.front().Text().find("Not found"), std::string::npos) << reason.front().Text();
    // The class numbers count places in the address, not readable shows: s1 stays reserved for the
    // unknown show and has no marks, and South Pier remains s2 with the four episodes of its
    // single season.
    EXPECT_EQ(doc.Select("#compare-chart .mode-position > g.s0 path.mk").size(), 9u);
    EXPECT_TRUE(doc.Select("#compare-chart .mode-position > g.s1 path.mk").empty());
    EXPECT_EQ(doc.Select("#compare-chart .mode-position > g.s2 path.mk").size(), 4u);
    // A failed lookup must leave no row behind in tv_show.
    EXPECT_EQ(CompareStack().Scalar("select count(*) from tv_show where tt_imdb = 'tt7700202'"), "0");
    // Each of three can be removed, leaving the other two.
    std::vector<std::string> removes;
    // Each link leaves out the show it belongs to and keeps the rest in order, so the first one,
    // for tt7700201, leads to tt7700202 and tt7700203. The unknown show gets a link like the
    // others.
    for (const auto& a : doc.Select("a.cmp-remove")) removes.emplace_back(a.Attr("href").value_or(""));
    EXPECT_EQ(removes, (std::vector<std::string>{"/compare?ttid=tt7700202&ttid=tt7700203",
                                                 "/compare?ttid=tt7700201&ttid=tt7700203",
                                                 "/compare?ttid=tt7700201&ttid=tt7700202"}));

    const auto api = Get("/api/compare?ttid=tt7700201&ttid=tt7700202&ttid=tt7700203");
    // One unknown show does not fail the whole JSON answer; the outcome is reported in the status
    // field of each show.
    ASSERT_EQ(api.status, 200);
    const auto j = nlohmann::json::parse(api.body);
    // This must be fatal: indexing a const JSON array past its end is undefined behaviour, not a
    // test failure.
    ASSERT_EQ(j["shows"].size(), 3u);
    EXPECT_EQ(j["shows"][1]["status"], "not_found");
    EXPECT_EQ(j["shows"][0]["status"], "ok");
    EXPECT_EQ(j["shows"][2]["status"], "ok");
}

// The expected values are computed by SQL from the rows the server stored, not from the arguments
// of Serve, so this test checks the arithmetic of the JSON and not the fetching of the shows.
TEST(Compare, TheJsonMatchesTheDatabaseRows) {
    Serve("tt7700301", "Copper Coast", 3, 6.2, 0.11);
    Serve("tt7700302", "Iron Coast", 2, 7.9, -0.07);
    const auto r = Get("/api/compare?ttid=tt7700302&ttid=tt7700301");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(r.Header("Content-Type").value_or(""), "application/json; charset=utf-8");
    const auto j = nlohmann::json::parse(r.body);
    ASSERT_EQ(j["shows"].size(), 2u);
    // The shows are asked for in the opposite order to their ids, which proves that the answer
    // follows the address and is not sorted.
    EXPECT_EQ(j["shows"][0]["ttid"], "tt7700302");
    for (const auto& s : j["shows"]) {
        const std::string ttid = s["ttid"];
        const std::string id = CompareStack().Scalar("select id from tv_show where tt_imdb = '" + ttid + "'");
        // The id is pasted into every query below, so an empty one would only produce malformed
        // SQL; the test stops here instead.
        ASSERT_FALSE(id.empty()) << ttid;
        // The shared tail of the episode queries. It already holds a where clause, so further
        // conditions are appended with "and".
        const std::string where = " from episodes where tv_show_id = " + id;
        auto num = [&](const std::string& sql) { return std::stod(CompareStack().Scalar(sql)); };
        EXPECT_EQ(s["name"], CompareStack().Scalar("select name from tv_show where id = " + id));
        // Only ratings above 0 enter the average and the median, while votes and the episode count
        // below take in every row. With ratings 0, 6 and 8 the average expected is 7, not 4.67.
        EXPECT_NEAR(s["avg_rating"].get<double>(), num("select avg(avg_rating)" + where + " and avg_rating > 0"), 1e-9);
        // percentile_cont interpolates, so for an even number of ratings the median is the mean of
        // the middle two: 6.0 and 7.0 give 6.5.
        EXPECT_NEAR(s["median_rating"].get<double>(),
                    num("select percentile_cont(0.5) within group (order by avg_rating)" + where + " and avg_rating > 0"),
                    1e-9);
        EXPECT_EQ(s["total_votes"].get<std::int64_t>(), std::stoll(CompareStack().Scalar("select sum(vote_count)" + where)));
        EXPECT_EQ(s["episodes"].get<std::int64_t>(), std::stoll(CompareStack().Scalar("select count(*)" + where)));
        // Season 0 and episodes without a season do not count as seasons, though their episodes
        // are in the count above.
        EXPECT_EQ(s["seasons"].get<std::int64_t>(),
                  std::stoll(CompareStack().Scalar("select count(distinct season)" + where + " and season > 0")));
        // The show's own years when the source gave them, else its episodes'.
        EXPECT_EQ(s["start_year"].get<int>(),
                  std::stoi(CompareStack().Scalar("select coalesce((select start_year from tv_show where id = " + id +
                                                  "), (select min(extract(year from released))::int" + where + "))")));
        // The SQL null is turned into the word null, so that a show without a series rating can be
        // told from one with a number; the JSON must then hold a real null, not 0 or a missing
        // value.
        const std::string rating = CompareStack().Scalar(
            "select coalesce(series_rating::text, 'null') from tv_show where id = " + id);
        if (rating == "null") {
            EXPECT_TRUE(s["series_rating"].is_null());
        } else {
            EXPECT_NEAR(s["series_rating"].get<double>(), std::stod(rating), 1e-6);
        }
        // A season with no rating above 0 forms no group here, so the JSON has to leave it out
        // too. The ordering matters, since rows and JSON entries are compared by index.
        const auto seasons = CompareStack().Query("select season, avg(avg_rating)" + where +
                                                  " and avg_rating > 0 group by season order by season");
        // Fatal, because the loop uses the row index for both lists.
        ASSERT_EQ(s["season_ratings"].size(), seasons.size());
        for (std::size_t i = 0; i < seasons.size(); ++i) {
            EXPECT_EQ(s["season_ratings"][i]["season"].get<int>(), std::stoi(*seasons[i][0]));
            EXPECT_NEAR(s["season_ratings"][i]["avg_rating"].get<double>(), std::stod(*seasons[i][1]), 1e-9);
        }
    }
    // Iron Coast falls: its first season is its best.
    EXPECT_EQ(j["shows"][0]["best_season"]["season"], 1);
    // Copper Coast is served with a rising step (0.11), so the last of its three seasons is the
    // best.
    EXPECT_EQ(j["shows"][1]["best_season"]["season"], 3);
}

TEST(Compare, WhatCannotBeComparedIsRefusedWithAClearMessage) {
    struct Case {
        std::string query;
        std::string message;
    };
    // The ids share the prefix tt770040, which the request count after the loop searches for; a
    // new case should use ids with that prefix, or a fetch made for it would go unnoticed. The
    // last case decodes to "../etc", an id of the wrong form beside a good one.
    const Case cases[] = {
        {"ttid=tt7700401&ttid=tt7700402&ttid=tt7700403&ttid=tt7700404&ttid=tt7700405", "At most 4 shows"},
        {"ttid=tt7700401", "two to four shows"},
        {"", "two to four shows"},
        {"ttid=tt7700401&ttid=..%2Fetc", "is not an IMDb title id"},
    };
    for (const Case& c : cases) {
        const auto page = Get("/compare?" + c.query, kBrowserAccept);
        EXPECT_EQ(page.status, 400) << c.query;
        const auto doc = Parse(page.body);
        const auto error = doc.Select("#compare-error");
        ASSERT_EQ(error.size(), 1u) << c.query;
        EXPECT_NE(error.front().Text().find(c.message), std::string::npos) << error.front().Text();
        // The same query must give the same status and wording in both forms: the page puts the
        // message in an element, the JSON in its error field.
        const auto api = Get("/api/compare?" + c.query);
        EXPECT_EQ(api.status, 400) << c.query;
        EXPECT_NE(nlohmann::json::parse(api.body)["error"].get<std::string>().find(c.message), std::string::npos);
    }
    // Nothing was fetched for a refused compare.
    EXPECT_EQ(CompareStack().RequestsFor("tt770040"), 0u);
}

TEST(Compare, AShowIsAddedByIdOrByNameAndTheAddressHoldsTheSet) {
    struct Case {
        std::string query;
        int status;
        std::string location;  // or a part of the error
    };
    // The add value may be an id, a title's address or a name. The name "gamma station" must pick
    // tt7700003. Adding a show already in the set changes nothing: with two shows that still
    // redirects, but with one it leaves too few to compare and gives 400. A fifth show is refused
    // before any redirect.
    const Case cases[] = {
        {"ttid=tt7700501&add=tt7700502", 303, "/compare?ttid=tt7700501&ttid=tt7700502"},
        {"ttid=tt7700501&add=https%3A%2F%2Fwww.imdb.com%2Ftitle%2Ftt7700502%2F&by=season", 303,
         "/compare?ttid=tt7700501&ttid=tt7700502&by=season"},
        {"ttid=tt7700501&ttid=tt7700502&add=gamma+station", 303,
         "/compare?ttid=tt7700501&ttid=tt7700502&ttid=tt7700003"},
        {"ttid=tt7700501&ttid=tt7700502&add=tt7700501", 303, "/compare?ttid=tt7700501&ttid=tt7700502"},
        {"ttid=tt7700501&ttid=tt7700502&ttid=tt7700503&ttid=tt7700504&add=tt7700505", 400, "At most 4 shows"},
        {"ttid=tt7700501&add=no+such+title+anywhere", 404, "No series or mini-series"},
        {"ttid=tt7700501&add=tt7700501", 400, "add one more"},
    };
    for (const Case& c : cases) {
        const auto r = Get("/compare?" + c.query, kBrowserAccept);
        EXPECT_EQ(r.status, c.status) << c.query << "\n" << r.body;
        // On a redirect the whole Location must match, including the order of the ids and the by
        // parameter; otherwise location is only a part of the message looked for in the body.
        if (c.status == 303) {
            EXPECT_EQ(r.Header("Location").value_or(""), c.location) << c.query;
        } else {
            EXPECT_NE(r.body.find(c.location), std::string::npos) << c.query;
        }
    }
    // An add that fails over a set that can be compared: the message, and the set still compared.
    Serve("tt7700511", "Left Bank", 1, 7.0, 0.1);
    Serve("tt7700512", "Right Bank", 1, 7.5, 0.1);
    const auto r = Get("/compare?ttid=tt7700511&ttid=tt7700512&add=no+such+title+anywhere", kBrowserAccept);
    EXPECT_EQ(r.status, 404);
    const auto doc = Parse(r.body);
    ASSERT_EQ(doc.Select("#compare-error").size(), 1u);
    EXPECT_NE(doc.Select("#compare-error").front().Text().find("No series or mini-series"), std::string::npos);
    EXPECT_EQ(Texts(doc, "#compare-legend .cmp-name"), (std::vector<std::string>{"Left Bank", "Right Bank"}));
}

// Exactly one match in the head is required, so a duplicated tag fails as well as a missing one.
// The failure is not fatal: the empty string returned lets the caller go on to its other checks.
std::string Meta(const platform::html::Document& doc, const std::string& selector, const char* attr = "content") {
    const auto found = doc.Select("head " + selector);
    if (found.size() != 1) {
        ADD_FAILURE() << selector << " matches " << found.size();
        return "";
    }
    return std::string(found[0].Attr(attr).value_or(""));
}

TEST(Compare, ThePagesLinkPreviewIsACardOfItsShows) {
    Serve("tt7700601", "Salt Marsh", 2, 7.2, 0.1);
    Serve("tt7700602", "Tin Roof", 3, 8.1, -0.05);
    // The tags hold absolute addresses while Get takes a path, so this prefix is cut off again
    // before the card is requested.
    const std::string site = "http://127.0.0.1:8080";
    const auto page = Get("/compare?ttid=tt7700601&ttid=tt7700602&by=season", kBrowserAccept);
    ASSERT_EQ(page.status, 200) << page.body;
    const auto doc = Parse(page.body);
    const std::string image = Meta(doc, "meta[property=\"og:image\"]");
    // The card's address has no by parameter although the page was asked for by season; og:url and
    // the canonical link below do keep it.
    EXPECT_EQ(image, site + "/compare/card.png?ttid=tt7700601&ttid=tt7700602");
    EXPECT_EQ(Meta(doc, "meta[property=\"og:image:type\"]"), "image/png");
    EXPECT_EQ(Meta(doc, "meta[property=\"og:image:width\"]"), "1200");
    EXPECT_EQ(Meta(doc, "meta[property=\"og:image:height\"]"), "630");
    EXPECT_EQ(Meta(doc, "meta[property=\"og:image:alt\"]"),
              "The IMDb ratings of Salt Marsh and Tin Roof, season by season");
    EXPECT_EQ(Meta(doc, "meta[name=\"twitter:card\"]"), "summary_large_image");
    EXPECT_EQ(Meta(doc, "meta[property=\"og:title\"]"), "Salt Marsh and Tin Roof compared");
    EXPECT_EQ(Meta(doc, "meta[property=\"og:url\"]"), site + "/compare?ttid=tt7700601&ttid=tt7700602&by=season");
    EXPECT_EQ(Meta(doc, "link[rel=canonical]", "href"), site + "/compare?ttid=tt7700601&ttid=tt7700602&by=season");

    // The card the tag names: a PNG of the size the tags say, kept with its tag.
    const auto card = Get(image.substr(site.size()));
    ASSERT_EQ(card.status, 200) << card.body;
    EXPECT_EQ(card.Header("Content-Type").value_or(""), "image/png");
    // The size is read from the image itself, so the tags and the real picture cannot drift apart
    // unnoticed.
    const auto decoded = showdial::testing::DecodePng(card.body);
    EXPECT_EQ(decoded.width, 1200);
    EXPECT_EQ(decoded.height, 630);
    const std::string etag = card.Header("ETag").value_or("");
    // Without a tag the conditional request below would prove nothing. The header line passed
    // there has to bring its own line ending.
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(Get(image.substr(site.size()), "If-None-Match: " + etag + "\r\n").status, 304);
    // The shows' order is their colours' order: another order is another card.
    const auto reversed = Get("/compare/card.png?ttid=tt7700602&ttid=tt7700601");
    ASSERT_EQ(reversed.status, 200);
    EXPECT_NE(reversed.body, card.body);
    EXPECT_EQ(showdial::testing::DecodePng(reversed.body).width, 1200);

    // Only stored shows have a card: another id answers 404 and is not fetched.
    const std::size_t asked = CompareStack().RequestsFor("tt7700609");
    // The request count was taken just before this call and is compared with itself afterwards, so
    // the check does not depend on what was asked for earlier.
    EXPECT_EQ(Get("/compare/card.png?ttid=tt7700601&ttid=tt7700609").status, 404);
    EXPECT_EQ(CompareStack().RequestsFor("tt7700609"), asked);
    EXPECT_EQ(CompareStack().Scalar("select count(*) from tv_show where tt_imdb = 'tt7700609'"), "0");
    // What the compare page itself refuses.
    for (const char* target : {"/compare/card.png", "/compare/card.png?ttid=tt7700601",
                               "/compare/card.png?ttid=tt7700601&ttid=x1", "/compare/card.png?ttid=tt7700601&add=tt7700602"}) {
        // In turn: no ids, a single id, a malformed id, and an add parameter, which the card does
        // not count as a second show.
        EXPECT_EQ(Get(target).status, 400) << target;
    }
}

// The preview is chosen by how many shows could be read, not by how many were asked for: with one
// left, the tag names the single show's card and the text names that show alone.
TEST(Compare, APageWithOneReadableShowPreviewsThatShowsCard) {
    Serve("tt7700701", "Lone Reed", 2, 7.0, 0.1);
    const auto page = Get("/compare?ttid=tt7700701&ttid=tt7700702", kBrowserAccept);
    ASSERT_EQ(page.status, 200) << page.body;
    const auto doc = Parse(page.body);
    EXPECT_EQ(Meta(doc, "meta[property=\"og:image\"]"), "http://127.0.0.1:8080/tvshow/card.png?ttid=tt7700701");
    EXPECT_EQ(Meta(doc, "meta[property=\"og:image:alt\"]"), "The IMDb ratings of Lone Reed, season by season");
    // Of three shows, the card is that of the two that could be read.
    Serve("tt7700703", "Wide Reed", 1, 8.0, 0.1);
    const auto three = Get("/compare?ttid=tt7700701&ttid=tt7700702&ttid=tt7700703", kBrowserAccept);
    ASSERT_EQ(three.status, 200);
    // The unknown id is left out of the card's address. It has to be, since the card answers 404
    // when one of its ids is not stored.
    EXPECT_EQ(Meta(Parse(three.body), "meta[property=\"og:image\"]"),
              "http://127.0.0.1:8080/compare/card.png?ttid=tt7700701&ttid=tt7700703");
}

// The link preview test serves the same id under another name, so the checks here rest on the id
// and the form, not on the show's name.
TEST(Compare, TheShowPageOffersToCompareWithAnotherShow) {
    Serve("tt7700601", "Lantern Bay", 1, 7.0, 0.1);
    const auto r = Get("/tvshow?ttid=tt7700601", kBrowserAccept);
    ASSERT_EQ(r.status, 200);
    const auto doc = Parse(r.body);
    const auto form = doc.Select("form#compare-with");
    ASSERT_EQ(form.size(), 1u);
    EXPECT_EQ(form.front().Attr("action").value_or(""), "/compare");
    // The hidden field supplies the current show and the add field the other one, so submitting
    // the form gives the ttid and add query that the add test follows to its redirect.
    const auto hidden = doc.Select("form#compare-with input[type=hidden][name=ttid]");
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden.front().Attr("value").value_or(""), "tt7700601");
    EXPECT_EQ(doc.Select("form#compare-with input[name=add]").size(), 1u);
}

}  // namespace
}  // namespace comparetest
