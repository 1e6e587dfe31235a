// What a show's page gives away, end to end against the built server: the card (decoded, its
// size, from memory with ETag and 304, 404 without a crawl for a show not stored), the head's
// link-preview tags, the favicon, the versioned static files (immutable, gzip), the front page's
// tags and fixed list, and /api/tvshow as JSON and CSV compared with the rows in the database.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "platform/html/document.hpp"
#include "tests/show/show_page.hpp"
#include "tests/support/gunzip/gunzip.hpp"
#include "tests/support/png/png.hpp"

namespace showtest {
namespace {

// The origin expected in the absolute addresses of the page head; its length is also used to cut
// an address back to a path.
constexpr const char* kSite = "http://127.0.0.1:8080";

std::pair<int, int> PngSize(const std::string& png) {
    const auto d = showdial::testing::DecodePng(png);
    return {d.width, d.height};
}

// Serves the show on the fake site and asks for its page once, which is what gets it stored. Three
// of the four episodes are rated, with 1200, 980 and 12 votes, and the last has neither rating nor
// votes. The comma, the quotes and the leading "=" are there for the CSV checks. Each test uses
// its own ttid, so a show stored by one does not disturb another. A failed assertion here returns
// from this helper only, and the calling test goes on.
void StoreShow(const std::string& ttid, const std::string& title) {
    Serve(ttid, title,
          {{Card(1, 1, "Pilot", "Sun, Jan 20, 2008", "8.2", "1.2K", "It begins, \"badly\"."),
            Card(1, 2, "=cmd()", "Sun, Jan 27, 2008", "9.1", "980")},
           {Card(2, 1, "Back, again", "Sun, Mar 8, 2009", "7.5", "12"),
            Card(2, 2, "Unrated", "Sun, Mar 15, 2009", "", "")}});
    ASSERT_EQ(Get("/tvshow?ttid=" + ttid).status, 200);
}

// Requires exactly one match, so a missing tag and a duplicated one both fail. The failure is
// recorded with ADD_FAILURE because ASSERT macros cannot be used in a function that returns a
// value; the caller goes on with an empty string, which is also what an absent attribute gives.
std::string Attr(const platform::html::Document& doc, const std::string& selector, const char* name) {
    const auto found = doc.Select(selector);
    if (found.size() != 1) {
        ADD_FAILURE() << selector << " matches " << found.size();
        return "";
    }
    return std::string(found[0].Attr(name).value_or(""));
}

TEST(Card, AStoredShowsCardIsA1200By630PngAnsweredFromMemoryWithItsTag) {
    const std::string ttid = "tt5100001";
    StoreShow(ttid, "Card Show");
    const auto card = Get("/tvshow/card.png?ttid=" + ttid);
    ASSERT_EQ(card.status, 200);
    EXPECT_EQ(card.Header("Content-Type").value_or(""), "image/png");
    EXPECT_EQ(PngSize(card.body), std::make_pair(1200, 630));
    const std::string etag = card.Header("ETag").value_or("");
    ASSERT_FALSE(etag.empty());

    const auto again = Get("/tvshow/card.png?ttid=" + ttid);
    EXPECT_EQ(again.body, card.body);
    EXPECT_EQ(again.Header("ETag").value_or(""), etag);
    // Sending the tag back must give a 304 without a body, so a client that holds the card does
    // not download it again.
    const auto cached = Request("GET", "/tvshow/card.png?ttid=" + ttid, "If-None-Match: " + etag + "\r\n");
    EXPECT_EQ(cached.status, 304);
    EXPECT_TRUE(cached.body.empty());
    // A changed show (a refresh moves updated_at) gets a card drawn anew.
    ShowStack().Exec(
        "update episodes set avg_rating = 5.1 where tv_show_id = (select id from tv_show where tt_imdb = '" + ttid +
        "'); update tv_show set updated_at = updated_at + interval '1 second' where tt_imdb = '" + ttid + "'");
    // The update changed both the ratings and updated_at, so the same address must now carry a
    // different tag, while the size stays as it was.
    const auto redrawn = Get("/tvshow/card.png?ttid=" + ttid);
    ASSERT_EQ(redrawn.status, 200);
    EXPECT_NE(redrawn.Header("ETag").value_or(""), etag);
    EXPECT_EQ(PngSize(redrawn.body), std::make_pair(1200, 630));
}

TEST(Card, AShowNotStoredIsNotFoundAndNeverCrawled) {
    const std::string ttid = "tt5100002";
    // The fake site does offer this show, so a crawl would have found it; the 404 below therefore
    // comes from the card's address not starting one.
    Serve(ttid, "Never Crawled", {{Card(1, 1, "One", "Sun, Jan 20, 2008", "8.0", "10")}});
    EXPECT_EQ(Get("/tvshow/card.png?ttid=" + ttid).status, 404);
    // The answer alone would not show whether a crawl ran, so the fake site's request count and
    // the table are checked as well.
    EXPECT_EQ(ShowStack().RequestsFor(ttid), 0u);
    EXPECT_EQ(ShowStack().Scalar("select count(*) from tv_show where tt_imdb = '" + ttid + "'"), "0");
    // Leaving out the ttid is a bad request, not an unknown show.
    EXPECT_EQ(Get("/tvshow/card.png").status, 400);
}

TEST(Head, TheShowPageCarriesItsPreviewCanonicalAddressAndTitle) {
    const std::string ttid = "tt5100003";
    // The ampersand tests escaping: parsing decodes the page's entities, so the checks below
    // compare with the plain name, and a name escaped twice would not match.
    StoreShow(ttid, "Head & Shoulders");
    const auto page = Get("/tvshow?ttid=" + ttid);
    auto doc = platform::html::Document::Parse(page.body);
    ASSERT_TRUE(doc);
    const std::string url = std::string(kSite) + "/tvshow?ttid=" + ttid;
    EXPECT_EQ(doc->Select("head > title")[0].Text(), "Head & Shoulders — episode ratings · Showdial");
    EXPECT_EQ(Attr(*doc, "head link[rel=canonical]", "href"), url);
    EXPECT_EQ(Attr(*doc, "head meta[property=\"og:url\"]", "content"), url);
    EXPECT_EQ(Attr(*doc, "head meta[property=\"og:image\"]", "content"),
              std::string(kSite) + "/tvshow/card.png?ttid=" + ttid);
    EXPECT_EQ(Attr(*doc, "head meta[property=\"og:image:width\"]", "content"), "1200");
    EXPECT_EQ(Attr(*doc, "head meta[property=\"og:image:height\"]", "content"), "630");
    EXPECT_NE(Attr(*doc, "head meta[property=\"og:image:alt\"]", "content").find("Head & Shoulders"),
              std::string::npos);
    EXPECT_EQ(Attr(*doc, "head meta[name=\"twitter:card\"]", "content"), "summary_large_image");
    // The image the page names is the card.
    const std::string image = Attr(*doc, "head meta[property=\"og:image\"]", "content");
    // The page names the image by absolute address while Get is given a path, so the 21 characters
    // of kSite are cut off, leaving "/tvshow/card.png?ttid=tt5100003".
    EXPECT_EQ(PngSize(Get(image.substr(std::strlen(kSite))).body), std::make_pair(1200, 630));
}

TEST(Head, TheFrontPageHasItsDescriptionTagsAndWhileFewShowsAreStoredTheFixedList) {
    const auto page = Get("/");
    ASSERT_EQ(page.status, 200);
    auto doc = platform::html::Document::Parse(page.body);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(Attr(*doc, "head meta[name=description]", "content").empty());
    EXPECT_EQ(Attr(*doc, "head meta[property=\"og:title\"]", "content"), "Showdial");
    EXPECT_EQ(Attr(*doc, "head meta[property=\"og:url\"]", "content"), std::string(kSite) + "/");
    EXPECT_EQ(Attr(*doc, "head link[rel=canonical]", "href"), std::string(kSite) + "/");
    EXPECT_FALSE(Attr(*doc, "head meta[property=\"og:description\"]", "content").empty());
    // The tests in this file store at most four shows (tt5100001, 3, 4 and 5), so they do not by
    // themselves reach the six that would replace the fixed list.
    EXPECT_EQ(doc->Select("#ix-fixed li").size(), 6u);
    EXPECT_TRUE(doc->Select("#ix-popular, #ix-recent").empty());
}

TEST(StaticFiles, TheFaviconAndVersionedFilesAreImmutableAndGzipped) {
    const auto ico = Get("/favicon.ico");
    ASSERT_EQ(ico.status, 200);
    EXPECT_EQ(ico.Header("Content-Type").value_or(""), "image/x-icon");
    // The length 4 is needed because the literal holds zero bytes; without it the string would end
    // at the first one and be empty. These bytes open an icon file.
    EXPECT_EQ(ico.body.substr(0, 4), std::string("\0\0\1\0", 4));

    const auto page = Get("/");
    auto doc = platform::html::Document::Parse(page.body);
    ASSERT_TRUE(doc);
    struct Case {
        std::string selector, plain, type;
    };
    // Each case pairs the selector that finds the versioned address in the page with the plain
    // address of the same file and its content type.
    const Case cases[] = {
        {"link[rel=stylesheet][href*=\"/static/app.\"]", "/static/app.css", "text/css; charset=utf-8"},
        {"link[rel=stylesheet][href*=\"/static/palette.\"]", "/static/palette.css", "text/css; charset=utf-8"},
        {"script[src*=\"/static/search.\"]", "/static/search.js", "text/javascript; charset=utf-8"},
        {"link[rel=icon][type=\"image/svg+xml\"]", "/static/icon.svg", "image/svg+xml"},
    };
    for (const Case& c : cases) {
        const auto found = doc->Select(c.selector);
        ASSERT_EQ(found.size(), 1u) << c.selector;
        // Stylesheets and icons carry href and scripts carry src, so one expression serves all the
        // cases.
        const std::string address(found[0].Attr("href").value_or(found[0].Attr("src").value_or("")));
        // The version is ten lowercase hex digits between name and extension, so
        // "/static/app.0123456789.css" would match.
        EXPECT_TRUE(std::regex_match(address, std::regex(R"(/static/[a-z]+\.[0-9a-f]{10}\.(css|js|svg))"))) << address;
        const auto plain = Get(c.plain);
        const auto versioned = Get(address);
        ASSERT_EQ(versioned.status, 200) << address;
        EXPECT_EQ(versioned.body, plain.body) << address;
        EXPECT_EQ(versioned.Header("Content-Type").value_or(""), c.type) << address;
        // The age is 365 days in seconds. A cache may keep such a file that long without asking
        // again, so changed content has to appear under a new address.
        EXPECT_EQ(versioned.Header("Cache-Control").value_or(""), "public, max-age=31536000, immutable") << address;
        EXPECT_FALSE(versioned.Header("Content-Encoding")) << address;
        const auto gz = Request("GET", address, "Accept-Encoding: gzip\r\n");
        EXPECT_EQ(gz.Header("Content-Encoding").value_or(""), "gzip") << address;
        // Vary tells caches to keep the gzip and the plain answers apart, since both share one
        // address.
        EXPECT_EQ(gz.Header("Vary").value_or(""), "Accept-Encoding") << address;
        EXPECT_LT(gz.body.size(), plain.body.size()) << address;
        EXPECT_EQ(showdial::testing::Gunzip(gz.body), plain.body) << address;
        // The tag comes from the gzip answer, so the repeat asks for gzip too and is matched
        // against the same form of the file.
        const auto again = Request(
            "GET", address, "If-None-Match: " + gz.Header("ETag").value_or("-") + "\r\nAccept-Encoding: gzip\r\n");
        EXPECT_EQ(again.status, 304) << address;
    }
}

// The stored rows, as text, in season and episode order.
std::vector<sd::testing::SqlRow> EpisodeRows(const std::string& ttid) {
    // The checks below read these columns by position, from row[0] for season to row[8] for plot,
    // and the CSV header has the same order. A change to the select list must be carried through
    // to them. The sort order matters as well, because rows are paired with JSON entries and CSV
    // lines by index.
    return ShowStack().Query(
        "select season, episode, name, released, air_year, avg_rating, vote_count, tt_imdb, plot from episodes "
        "where tv_show_id = (select id from tv_show where tt_imdb = '" +
        ttid + "') order by season, episode");
}

// A database NULL becomes an empty string, the same form the checks give to a JSON null and to an
// empty CSV field.
std::string Text(const std::optional<std::string>& v) { return v.value_or(""); }

TEST(Api, JsonAndCsvOfAStoredShowMatchTheRows) {
    const std::string ttid = "tt5100004";
    StoreShow(ttid, "Data <Show>");
    const auto rows = EpisodeRows(ttid);
    ASSERT_EQ(rows.size(), 4u);

    const auto r = Get("/api/tvshow?ttid=" + ttid);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("Content-Type").value_or(""), "application/json; charset=utf-8");
    const auto j = nlohmann::json::parse(r.body);
    EXPECT_EQ(j["ttid"], ttid);
    EXPECT_EQ(j["name"], "Data <Show>");
    EXPECT_EQ(r.body.find("<Show>"), std::string::npos);  // page-safe escapes
    EXPECT_EQ(j["source"], "pages");
    EXPECT_EQ(j["start_year"], 2008);
    EXPECT_EQ(j["end_year"], 2009);
    EXPECT_EQ(j["figures"]["episodes"], 4);
    EXPECT_EQ(j["figures"]["rated_episodes"], 3);
    EXPECT_EQ(j["figures"]["seasons"], 2);
    // "1.2K" on the card has to be stored as 1200, so the total is 2192; the unrated episode adds
    // nothing.
    EXPECT_EQ(j["figures"]["total_votes"], 1200 + 980 + 12);
    // Only rated episodes count: (8.2 + 9.1 + 7.5) / 3 is about 8.27, while taking the unrated one
    // as zero would give 6.2.
    EXPECT_NEAR(j["figures"]["avg_rating"].get<double>(),
                std::stod(ShowStack().Scalar("select avg(avg_rating) from episodes where avg_rating > 0 and "
                                             "tv_show_id = (select id from tv_show where tt_imdb = '" +
                                             ttid + "')")),
                1e-9);
    ASSERT_EQ(j["seasons"].size(), 2u);
    EXPECT_EQ(j["seasons"][1]["season"], 2);
    // Season 2 has two episodes, but only "Back, again" is rated.
    EXPECT_EQ(j["seasons"][1]["rated_episodes"], 1);
    // Expects 8.65. The tolerance is wider than above because the ratings are compared with
    // decimal literals, not with an average the database computed from the stored values.
    EXPECT_NEAR(j["seasons"][0]["avg_rating"].get<double>(), (8.2 + 9.1) / 2, 1e-6);
    ASSERT_EQ(j["episodes"].size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& e = j["episodes"][i];
        const auto& row = rows[i];
        EXPECT_EQ(std::to_string(e["season"].get<int>()), Text(row[0]));
        EXPECT_EQ(std::to_string(e["episode"].get<int>()), Text(row[1]));
        EXPECT_EQ(e["name"], Text(row[2]));
        EXPECT_EQ(e["released"].is_null() ? "" : e["released"].get<std::string>(), Text(row[3]));
        EXPECT_EQ(e["air_year"].is_null() ? "" : std::to_string(e["air_year"].get<int>()), Text(row[4]));
        // std::stof throws on empty text, so this line also relies on the unrated episode having a
        // number in avg_rating, not NULL.
        EXPECT_FLOAT_EQ(e["avg_rating"].get<float>(), std::stof(Text(row[5])));
        EXPECT_EQ(std::to_string(e["vote_count"].get<int>()), Text(row[6]));
        EXPECT_EQ(e["tt_imdb"].is_null() ? "" : e["tt_imdb"].get<std::string>(), Text(row[7]));
        EXPECT_EQ(e["plot"], Text(row[8]));
    }

    const auto gz = Request("GET", "/api/tvshow?ttid=" + ttid, "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(gz.Header("Content-Encoding").value_or(""), "gzip");
    // Compression must not change the content: unpacked, it is byte for byte the answer sent
    // without gzip.
    EXPECT_EQ(showdial::testing::Gunzip(gz.body), r.body);
    const auto unchanged =
        Request("GET", "/api/tvshow?ttid=" + ttid, "If-None-Match: " + r.Header("ETag").value_or("-") + "\r\n");
    EXPECT_EQ(unchanged.status, 304);

    const auto csv = Get("/api/tvshow?ttid=" + ttid + "&format=csv");
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.Header("Content-Type").value_or(""), "text/csv; charset=utf-8; header=present");
    EXPECT_EQ(csv.Header("Content-Disposition").value_or(""), "attachment; filename=\"" + ttid + "-episodes.csv\"");
    std::vector<std::string> lines;
    std::istringstream in(csv.body);
    // std::getline removes the "\n" and leaves the "\r", so the check in the loop proves that
    // every line ends in CRLF before the "\r" is cut off.
    for (std::string line; std::getline(in, line);) {
        ASSERT_TRUE(line.ends_with("\r")) << line;
        lines.push_back(line.substr(0, line.size() - 1));
    }
    // One header line and one line for each of the four episodes make five.
    ASSERT_EQ(lines.size(), rows.size() + 1);
    EXPECT_EQ(lines[0], "season,episode,name,released,air_year,avg_rating,vote_count,tt_imdb,plot");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        // No field here holds a line break; quoted fields are the ones with a comma or a quote.
        auto quoted = [](const std::string& text) {
            // The apostrophe keeps a spreadsheet from reading the text as a formula. It is added
            // before the quoting decision, so it would stand inside the quotes. "=cmd()" becomes
            // "'=cmd()" and, having no comma or quote, stays unquoted.
            std::string field = text.starts_with("=") ? "'" + text : text;
            if (field.find_first_of(",\"") == std::string::npos) return field;
            std::string out = "\"";
            // A quote inside a quoted field is doubled, so the word "badly" in the first plot
            // comes out with two quotes on each side.
            for (char ch : field) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            return out + "\"";
        };
        std::ostringstream rating;
        // A stream prints at most six significant digits and drops trailing zeros, so 8.2 is
        // written as "8.2"; std::to_string would give "8.200000".
        rating << std::stof(Text(row[5]));
        const std::string expected = Text(row[0]) + "," + Text(row[1]) + "," + quoted(Text(row[2])) + "," +
                                     Text(row[3]) + "," + Text(row[4]) + "," + rating.str() + "," + Text(row[6]) + "," +
                                     quoted(Text(row[7])) + "," + quoted(Text(row[8]));
        EXPECT_EQ(lines[i + 1], expected);
    }
    // These three checks spell out the expected text by hand, so they hold the server to it even
    // if the quoted helper above had the same mistake.
    EXPECT_NE(csv.body.find(",'=cmd(),"), std::string::npos);
    EXPECT_NE(csv.body.find(",\"Back, again\","), std::string::npos);
    EXPECT_NE(csv.body.find("\"It begins, \"\"badly\"\".\""), std::string::npos);
}

TEST(Api, AShowNotStoredIsFetchedAndFailuresAnswerTheirStatusAsJson) {
    const std::string ttid = "tt5100005";
    Serve(ttid, "First Sight", {{Card(1, 1, "One", "Sun, Jan 20, 2008", "8.0", "10")}});
    // No page was asked for first, so this API request itself has to fetch the show and store it,
    // as the row count below confirms.
    const auto r = Get("/api/tvshow?ttid=" + ttid);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(nlohmann::json::parse(r.body)["episodes"].size(), 1u);
    EXPECT_EQ(ShowStack().Scalar("select count(*) from tv_show where tt_imdb = '" + ttid + "'"), "1");

    struct Case {
        std::string target;
        int status;
    };
    // The second case uses the show stored just above, so its 400 can only be about the format.
    const Case cases[] = {
        {"/api/tvshow", 400},
        {"/api/tvshow?ttid=" + ttid + "&format=xml", 400},
        {"/api/tvshow?ttid=tt5100099", 404},  // the fake site knows no such show
    };
    for (const Case& c : cases) {
        const auto failed = Get(c.target);
        EXPECT_EQ(failed.status, c.status) << c.target;
        EXPECT_EQ(failed.Header("Content-Type").value_or(""), "application/json; charset=utf-8") << c.target;
        // With exceptions turned off, a body that is not JSON gives a discarded value, so the
        // is_object check fails and prints the body instead of the parser throwing.
        const auto body = nlohmann::json::parse(failed.body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << failed.body;
        EXPECT_TRUE(body["error"].is_string()) << failed.body;
        // The status is repeated in the body and must agree with the one in the HTTP answer.
        EXPECT_EQ(body["status"], c.status) << failed.body;
    }
}

}  // namespace
}  // namespace showtest
