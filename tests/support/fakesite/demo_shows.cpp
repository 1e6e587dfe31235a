#include "tests/support/fakesite/demo_shows.hpp"

#include <cmath>

namespace fakesite {
namespace {

// Rating text with one decimal, as the site writes it.
std::string Rating(double value) {
    const int tenths = static_cast<int>(std::lround(std::fmin(10.0, std::fmax(1.0, value)) * 10));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

Card Named(int season, int episode, const std::string& name, const std::string& date, double rating,
           const std::string& votes) {
    Card card = MakeCard(season, episode);
    card.heading = "S" + std::to_string(season) + ".E" + std::to_string(episode) + " \u2219 " + name;
    card.date = date;
    card.rating = Rating(rating);
    card.votes = votes;
    card.plot = "The lighthouse keepers of Harbour Lights, week " + std::to_string(episode) + ".";
    return card;
}

Show Small() {
    Show show;
    show.ttid = "tt9900001";
    show.title = "Harbour Lights";
    show.seasons = {{
        Named(1, 1, "The Lamp", "Mon, Mar 4, 2019", 7.8, "2.1K"),
        Named(1, 2, "Fog Bell", "Mon, Mar 11, 2019", 8.1, "1.9K"),
        Named(1, 3, "Low Tide", "Mon, Mar 18, 2019", 7.4, "1.7K"),
        Named(1, 4, "The Wreck", "Mon, Mar 25, 2019", 8.9, "2.6K"),
        Named(1, 5, "Gulls", "Mon, Apr 1, 2019", 6.9, "1.5K"),
        Named(1, 6, "Last Light", "Mon, Apr 8, 2019", 9.2, "3.4K"),
    }};
    return show;
}

// Twenty seasons that rise, peak in the middle and fade, with episodes that wander around
// their season's level: a heatmap and a trend worth looking at.
Show Long() {
    Show show;
    show.ttid = "tt9900002";
    show.title = "The Long Watch";
    for (int s = 1; s <= 20; ++s) {
        std::vector<Card> cards;
        const int episodes = 10 + s % 4;
        const double level = 6.4 + 2.2 * std::sin(3.14159 * (s - 1) / 19.0) - (s > 16 ? 0.5 * (s - 16) : 0);
        for (int e = 1; e <= episodes; ++e) {
            Card card = MakeCard(s, e);
            const double wobble = 0.6 * std::sin(e * 1.7 + s) + (e == episodes ? 0.5 : 0.0);
            card.rating = Rating(level + wobble);
            cards.push_back(std::move(card));
        }
        show.seasons.push_back(std::move(cards));
    }
    return show;
}

// Gaps and blanks: season 1 lacks its third and sixth episodes, season 2's last two are yet to
// air (no rating, no votes, no plot), and season 3 is announced without a single card.
Show Gaps() {
    Show show;
    show.ttid = "tt9900003";
    show.title = "Static Between Stations";
    std::vector<Card> first;
    for (int e : {1, 2, 4, 5, 7, 8}) first.push_back(MakeCard(1, e));
    std::vector<Card> second;
    for (int e = 1; e <= 6; ++e) {
        Card card = MakeCard(2, e);
        if (e >= 5) {
            card.rating = "";
            card.votes = "";
            card.date = "Fri, Oct 1, 2027";
            card.plot = "Add a plot";
        }
        second.push_back(std::move(card));
    }
    show.seasons = {std::move(first), std::move(second), {}};
    return show;
}

}  // namespace

std::vector<DemoShow> DemoShows() {
    return {
        {Small(), "a small show: one season of six episodes"},
        {Long(), "twenty seasons, over two hundred episodes"},
        {Gaps(), "missing episodes, episodes not rated yet and a season without any"},
    };
}

}  // namespace fakesite
