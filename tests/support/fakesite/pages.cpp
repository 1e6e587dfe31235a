/*
 * Builds episode-list pages from a captured HTML card and routes them on a FakeSite. ServeShow
 * turns each season's cards into a page through SeasonPage, which has CardMarkup put the fields
 * into a copy of the template. The template is read once, and the process aborts if the file or an
 * expected text in it is missing. The URL patterns and selectors in TestEnvironment have to agree
 * with ShowUrl, SeasonUrl and the markup written here, so change them together.
 */
#include "tests/support/fakesite/pages.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fakesite {
namespace {

// The card file starts with a comment about where it came from; pages do without it.
std::string LoadCardTemplate() {
    // The path is joined at compile time, so SD_FIXTURES_DIR must be a string literal. Binary mode
    // keeps the file's bytes unchanged.
    std::ifstream in(SD_FIXTURES_DIR "/imdb/episode-card.html", std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fakesite: cannot read %s\n", SD_FIXTURES_DIR "/imdb/episode-card.html");
        std::abort();
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // The + 3 removes the closing mark as well. Only the leading comment goes: the empty comments
    // inside the card must stay, because CardMarkup finds the vote count by them.
    if (text.starts_with("<!--")) text.erase(0, text.find("-->") + 3);
    while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.erase(0, 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The static local is loaded on first use, once even when several threads ask, and the reference
// stays valid until the program exits.
const std::string& CardTemplate() {
    static const std::string text = LoadCardTemplate();
    return text;
}

// Replaces the first match only. Aborting on a missing text keeps a changed card file from
// silently serving the captured values in place of the test's own.
void ReplaceOnce(std::string& text, std::string_view from, std::string_view to) {
    size_t at = text.find(from);
    if (at == std::string::npos) {
        // A string_view need not end in a null character, so the length is passed along.
        std::fprintf(stderr, "fakesite: card template lacks %.*s\n", static_cast<int>(from.size()), from.data());
        std::abort();
    }
    text.replace(at, from.size(), to);
}

}  // namespace

// The search texts must match the card file character for character. They include the surrounding
// angle brackets, so they hit an element's whole text and not the same words in an attribute or a
// longer sentence.
std::string CardMarkup(const Card& card) {
    std::string text = CardTemplate();
    ReplaceOnce(text, ">S1.E1 \u2219 Sassenach<", ">" + card.heading + "<");
    ReplaceOnce(text, ">Sat, Aug 9, 2014<", ">" + card.date + "<");
    ReplaceOnce(text,
                ">1945 England: Claire Randall reunites with her husband after five years of war. A second "
                "honeymoon goes awry when she falls back through time to 1740's Scotland.<",
                ">" + card.plot + "<");
    // The class name pins the match to the rating element, as a bare number could turn up
    // elsewhere. An empty rating leaves the element in place without text.
    ReplaceOnce(text, "\"ipc-rating-star--rating\">8.3<", "\"ipc-rating-star--rating\">" + card.rating + "<");
    ReplaceOnce(text, "(<!-- -->7.9K<!-- -->)", "(<!-- -->" + card.votes + "<!-- -->)");
    return text;
}

// The values depend only on the two numbers, so a test can work out what to expect. Season 2,
// episode 3 is dated "Sun, Jun 4, 2002".
Card MakeCard(int season, int episode) {
    Card card;
    // Appending piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on "lit" + std::string.
    card.heading = "S";
    card.heading += std::to_string(season);
    card.heading += ".E";
    card.heading += std::to_string(episode);
    card.heading += " \u2219 Episode ";
    card.heading += std::to_string(episode);
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The weekday is a fixed text, not worked out from the date. Days stay within 1 to 28, so
    // every month has them.
    card.date = "Sun, " + std::string(kMonths[(season + episode) % 12]) + " " + std::to_string(1 + episode % 28) +
                ", " + std::to_string(2000 + season);
    card.plot = "Season " + std::to_string(season) + ", episode " + std::to_string(episode) + " happens.";
    // Tenths run from 50 to 99, so ratings from 5.0 to 9.9. Season 2, episode 3 gives 50 + 23 =
    // 73, written "7.3"; splitting the integer avoids floating-point formatting.
    int tenths = 50 + (season * 7 + episode * 3) % 50;
    card.rating = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    card.votes = std::to_string(1 + episode % 9) + "." + std::to_string(season % 10) + "K";
    return card;
}

// The test ids and the article class written here are what the TestEnvironment selectors look for.
// All tabs link to "/", so a season's address cannot be read from its tab.
std::string SeasonPage(std::string_view title, const std::vector<std::string>& seasonTabs,
                       const std::vector<Card>& cards) {
    std::string page =
        "<!DOCTYPE html><html lang=\"en-US\"><head><meta charset=\"utf-8\"><title>Episode list</title></head><body>"
        "<main><section class=\"ipc-page-section\"><hgroup><h2 data-testid=\"subtitle\" "
        "class=\"ipc-title__subtext\">";
    page += title;
    page += "</h2></hgroup><div class=\"ipc-tabs ipc-tabs--base\" role=\"tablist\">";
    for (const auto& tab : seasonTabs) {
        page += "<a data-testid=\"tab-season-entry\" class=\"ipc-tab ipc-tab--on-base\" role=\"tab\" href=\"/\">";
        page += tab;
        page += "</a>";
    }
    page += "</div><section class=\"sc-1e7f96be-0 ipc-page-section\">";
    for (const auto& card : cards) {
        page += "<article class=\"sc-f8507e90-1 cHtpvn episode-item-wrapper\">";
        page += CardMarkup(card);
        page += "</article>";
    }
    page += "</section></section></main></body></html>";
    return page;
}

// Routes are keyed by the full URL text, so the scheme, the host and the trailing slash all have
// to match what the crawl requests.
std::string ShowUrl(std::string_view ttid) { return "http://www.imdb.com/title/" + std::string(ttid) + "/episodes/"; }

std::string SeasonUrl(std::string_view ttid, int season) { return ShowUrl(ttid) + "?season=" + std::to_string(season); }

void ServeShow(FakeSite& site, const Show& show, const Page& base) {
    std::vector<std::string> tabs;
    for (size_t i = 0; i < show.seasons.size(); ++i) tabs.push_back(std::to_string(i + 1));
    Page page = base;
    // A show without seasons still gets its page, with no tabs or cards; the check keeps
    // seasons[0] from being read on an empty list.
    page.body = SeasonPage(show.title, tabs, show.seasons.empty() ? std::vector<Card>{} : show.seasons[0]);
    site.Route(ShowUrl(show.ttid), page);
    for (size_t i = 0; i < show.seasons.size(); ++i) {
        // Starts from a fresh copy of base, of which only the body is replaced. Season 1 is thus
        // served at two addresses, and a season without cards still has its tab and page.
        Page season = base;
        season.body = SeasonPage(show.title, tabs, show.seasons[i]);
        site.Route(SeasonUrl(show.ttid, static_cast<int>(i + 1)), std::move(season));
    }
}

// Zero episodes per season still adds the seasons, each with an empty card list; zero seasons
// leaves the show without tabs.
Show MakeShow(std::string ttid, std::string title, int seasons, int episodesPerSeason) {
    Show show;
    show.ttid = std::move(ttid);
    show.title = std::move(title);
    for (int s = 1; s <= seasons; ++s) {
        std::vector<Card> cards;
        for (int e = 1; e <= episodesPerSeason; ++e) cards.push_back(MakeCard(s, e));
        show.seasons.push_back(std::move(cards));
    }
    return show;
}

// In the URL patterns %s stands for the title id and %d for the season number. The release date is
// picked as the span right after the heading.
std::vector<std::pair<std::string, std::string>> TestEnvironment() {
    return {
        {"VISIT_URL", "http://www.imdb.com/title/%s/episodes/"},
        {"IMDB_EPISODES_URL", "http://www.imdb.com/title/%s/episodes/?season=%d"},
        {"TITLE_SELECTOR", "h2[data-testid=\"subtitle\"]"},
        {"SEASON_SELECTOR", "a[data-testid=\"tab-season-entry\"]"},
        {"EPISODE_CARD_SELECTOR", "article.episode-item-wrapper"},
        {"SEASON_EPISODE_AND_TITLE_SELECTOR", "h4[data-testid=\"slate-list-card-title\"]"},
        {"RELEASED_DATE_SELECTOR", "h4[data-testid=\"slate-list-card-title\"] + span"},
        {"PLOT_SELECTOR", "div.ipc-html-content-inner-div"},
        {"STAR_RATING_SELECTOR", "span.ipc-rating-star--rating"},
        {"VOTE_COUNT_SELECTOR", "span.ipc-rating-star--voteCount"},
    };
}

}  // namespace fakesite
