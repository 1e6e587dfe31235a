// The headline and season figures of partly rated shows through the running server: an episode
// without a rating (stored as 0) is left out of every average and median, and a show with no
// rated episode at all is a page that says "no ratings yet" with empty figure attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <vector>

#include "platform/html/document.hpp"
#include "tests/show/show_page.hpp"
#include "tests/support/fakesite/pages.hpp"

namespace showtest {
namespace {

// One episode of a served show; no rating means the card shows none.
struct Ep {
    int season, episode;
    std::optional<double> rating;
    int votes;
};

fakesite::Card CardOf(const Ep& e) {
    fakesite::Card card;
    card.heading = "S" + std::to_string(e.season) + ".E" + std::to_string(e.episode) + " \u2219 Episode " +
                   std::to_string(e.season * 100 + e.episode);
    card.date = "Sun, Jan " + std::to_string(e.episode + 1) + ", " + std::to_string(2010 + e.season);
    card.plot = "Something happens.";
    card.rating = e.rating ? std::to_string(*e.rating).substr(0, 3) : "";
    card.votes = e.rating ? std::to_string(e.votes) : "";
    return card;
}

void ServeEpisodes(const std::string& ttid, const std::string& title, const std::vector<Ep>& episodes) {
    fakesite::Show show;
    show.ttid = ttid;
    show.title = title;
    for (const Ep& e : episodes) {
        if (show.seasons.size() < static_cast<std::size_t>(e.season)) show.seasons.resize(e.season);
        show.seasons[e.season - 1].push_back(CardOf(e));
    }
    fakesite::ServeShow(ShowStack().site(), show);
}

// The figures as the database stores the ratings (single precision), over the rated ones only.
double Mean(std::vector<double> v) { return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()); }
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double Stored(double rating) { return static_cast<double>(static_cast<float>(rating)); }

struct Stats {
    std::string avg, median, votes;
    std::map<std::string, std::pair<std::string, std::string>> seasons;
    std::string avgText, medianText;          // what the page writes where the figures are
    std::vector<std::string> seasonAverages;  // the heatmap's row of season averages
};

std::optional<Stats> ReadStats(const std::string& html) {
    auto doc = platform::html::Document::Parse(html);
    if (!doc) return std::nullopt;
    const auto stats = doc->Select("#show-stats");
    const auto figures = doc->Select("#show-stats .figures dd");
    if (stats.size() != 1 || figures.size() < 2) {
        ADD_FAILURE() << "#show-stats: " << stats.size() << " elements, " << figures.size() << " figures";
        return std::nullopt;
    }
    Stats s;
    s.avg = std::string(stats[0].Attr("data-avg-rating").value_or("<missing>"));
    s.median = std::string(stats[0].Attr("data-median-rating").value_or("<missing>"));
    s.votes = std::string(stats[0].Attr("data-total-votes").value_or("<missing>"));
    s.avgText = figures[0].Text();
    s.medianText = figures[1].Text();
    for (const auto& e : doc->Select("#heatmap tfoot td")) s.seasonAverages.push_back(e.Text());
    for (const auto& e : doc->Select("#season-stats [data-season]")) {
        s.seasons[std::string(e.Attr("data-season").value_or(""))] = {
            std::string(e.Attr("data-avg-rating").value_or("<missing>")),
            std::string(e.Attr("data-median-rating").value_or("<missing>"))};
    }
    return s;
}

TEST(RatedFigures, UnratedEpisodesAreLeftOutOfTheShowsAndTheSeasonsAverageAndMedian) {
    const std::string ttid = "tt8200001";
    const std::vector<Ep> episodes = {
        {1, 1, 8.1, 300},        {1, 2, std::nullopt, 0}, {1, 3, 7.2, 250}, {1, 4, 9.0, 900},
        {1, 5, 8.8, 410},        {2, 1, std::nullopt, 0}, {2, 2, 6.4, 120}, {2, 3, std::nullopt, 0},
        {3, 1, std::nullopt, 0}, {3, 2, std::nullopt, 0},
    };
    ServeEpisodes(ttid, "Partly Aired", episodes);
    const HttpResponse r = Request("GET", "/tvshow?ttid=" + ttid, showdial::testing::kBrowserAccept);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ShowStack().Scalar("select count(*) from episodes e join tv_show s on s.id = e.tv_show_id where "
                                  "s.tt_imdb = '" +
                                  ttid + "' and e.avg_rating = 0"),
              "5");

    std::vector<double> rated;
    std::map<int, std::vector<double>> bySeason;
    long votes = 0;
    for (const Ep& e : episodes) {
        if (!e.rating) continue;
        rated.push_back(Stored(*e.rating));
        bySeason[e.season].push_back(Stored(*e.rating));
        votes += e.votes;
    }
    // With the unrated five counted as 0, the average would be 3.95 and the median 3.2.
    const auto stats = ReadStats(r.body);
    ASSERT_TRUE(stats);
    ASSERT_FALSE(stats->avg.empty());
    ASSERT_FALSE(stats->median.empty());
    EXPECT_NEAR(std::stod(stats->avg), Mean(rated), 1e-9);
    EXPECT_NEAR(std::stod(stats->median), Median(rated), 1e-9);
    EXPECT_EQ(stats->votes, std::to_string(votes));
    EXPECT_EQ(stats->avgText, "7.90");
    EXPECT_EQ(stats->medianText, "8.10");

    for (const auto& [season, ratings] : bySeason) {
        const auto found = stats->seasons.find(std::to_string(season));
        ASSERT_NE(found, stats->seasons.end()) << "season " << season;
        ASSERT_FALSE(found->second.first.empty()) << "season " << season;
        EXPECT_NEAR(std::stod(found->second.first), Mean(ratings), 1e-9) << "season " << season;
        EXPECT_NEAR(std::stod(found->second.second), Median(ratings), 1e-9) << "season " << season;
    }
    // Season 3 has no rated episode: no figure for it.
    // Season 3 has no rated episode: it has no figure, and its heatmap average says so.
    EXPECT_EQ(stats->seasons.count("3"), 0u);
    EXPECT_EQ(stats->seasons.size(), bySeason.size());
    EXPECT_EQ(stats->seasonAverages, (std::vector<std::string>{"8.3", "6.4", "no ratings yet"}));

    // The stored show gives the same figures.
    const HttpResponse again = Request("GET", "/tvshow?ttid=" + ttid, showdial::testing::kBrowserAccept);
    ASSERT_EQ(again.status, 200);
    const auto stored = ReadStats(again.body);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->avg, stats->avg);
    EXPECT_EQ(stored->median, stats->median);
    EXPECT_EQ(stored->seasons, stats->seasons);
}

TEST(RatedFigures, AShowWithNoRatedEpisodeSaysNoRatingsYetFirstAndWhenStored) {
    const std::string ttid = "tt8200002";
    ServeEpisodes(ttid, "Announced Only", {{1, 1, std::nullopt, 0}, {1, 2, std::nullopt, 0}, {2, 1, std::nullopt, 0}});
    for (const char* when : {"first sight", "stored"}) {
        const HttpResponse r = Request("GET", "/tvshow?ttid=" + ttid, showdial::testing::kBrowserAccept);
        ASSERT_EQ(r.status, 200) << when << "\n" << r.body;
        const auto stats = ReadStats(r.body);
        ASSERT_TRUE(stats) << when;
        EXPECT_EQ(stats->avg, "") << when;
        EXPECT_EQ(stats->median, "") << when;
        EXPECT_EQ(stats->votes, "0") << when;
        EXPECT_EQ(stats->avgText, "no ratings yet") << when;
        EXPECT_EQ(stats->medianText, "no ratings yet") << when;
        EXPECT_TRUE(stats->seasons.empty()) << when << ": a season figure without a rated episode";
        EXPECT_EQ(stats->seasonAverages, (std::vector<std::string>{"no ratings yet", "no ratings yet"})) << when;
    }
    EXPECT_EQ(ShowStack().Scalar("select count(*) from tv_show where tt_imdb = '" + ttid + "'"), "1");
}

}  // namespace
}  // namespace showtest
