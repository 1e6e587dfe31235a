// Pages in the remote site's real markup, for the fake site. Season pages are built around the
// captured episode card (SD_FIXTURES_DIR/imdb/episode-card.html): each card is that markup with
// its heading, date, plot, rating and vote count replaced, wrapped in the site's
// <article class="... episode-item-wrapper">. A page carries the show title in
// h2[data-testid="subtitle"] and one a[data-testid="tab-season-entry"] per season tab.
//
// Field values are inserted as HTML source: escape them first if they hold markup characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fakesite/fake_site.hpp"

namespace fakesite {

struct Card {
    std::string heading = "S1.E1 \u2219 Sassenach";
    std::string date = "Sat, Aug 9, 2014";
    std::string plot = "1945 England: Claire Randall reunites with her husband after five years of war.";
    std::string rating = "8.3";
    std::string votes = "7.9K";  // inside "&nbsp;(<!-- -->...<!-- -->)" as on the site
};

// CardMarkup returns the captured card with the fields of card put in, without its article.
std::string CardMarkup(const Card& card);

// MakeCard gives a plausible card for an episode: "S<season>.E<episode> ∙ Episode <episode>",
// a date in 2014 and rating/votes that vary with the numbers.
Card MakeCard(int season, int episode);

// SeasonPage is a whole episode-list page: title, season tabs (texts as given) and the cards.
std::string SeasonPage(std::string_view title, const std::vector<std::string>& seasonTabs,
                       const std::vector<Card>& cards);

struct Show {
    std::string ttid = "tt0000001";
    std::string title = "Test Show";
    std::vector<std::vector<Card>> seasons;  // seasons[0] is season 1
};

// ShowUrl and SeasonUrl are the addresses that the crawl settings in TestEnvironment() produce.
std::string ShowUrl(std::string_view ttid);
std::string SeasonUrl(std::string_view ttid, int season);

// ServeShow routes the show page (tabs for every season, the first season's cards) and one
// page per season. Each page gets base's status, headers and delay.
void ServeShow(FakeSite& site, const Show& show, const Page& base = Page{});

// MakeShow builds a show with the given number of seasons and episodes per season.
Show MakeShow(std::string ttid, std::string title, int seasons, int episodesPerSeason);

// TestEnvironment lists the ten crawl variables for http:// pages in this markup (the values of
// .env.example with http instead of https, since tests reach the site through a plain proxy).
std::vector<std::pair<std::string, std::string>> TestEnvironment();

}  // namespace fakesite
