/*
 * Builds made-up shows whose dates, ratings and votes follow from season and episode numbers, and
 * serves them on the fake site of one shared stack, which Serve and Get both start if needed.
 */
#include "tests/compare/compare_stack.hpp"

#include <cstdio>
#include <memory>

#include "platform/http/codec.hpp"

namespace comparetest {

showdial::testing::Stack& CompareStack() {
    static const std::unique_ptr<showdial::testing::Stack> stack = showdial::testing::StartOrAbort(
        {.settings = {{"EPISODE_SOURCES", "pages"}},
         .series = {{"tt7700003", "Gamma Station", "tvSeries", 2015, 2019, 50000},
                    {"tt7700004", "Gamma Station: Origins", "tvSeries", 2021, std::nullopt, 900}}});
    return *stack;
}

HttpResponse Get(const std::string& target, const std::string& headers) {
    // Called only for its side effect: the stack must be running before the request goes out.
    CompareStack();
    return showdial::testing::MustFetch("GET", target, headers);
}

void Serve(const std::string& ttid, const std::string& title, int seasons, double base, double step) {
    fakesite::Show show;
    show.ttid = ttid;
    show.title = platform::http::EscapeHTML(title);
    for (int s = 1; s <= seasons; ++s) {
        std::vector<fakesite::Card> cards;
        for (int e = 1; e <= 3 + s; ++e) {
            fakesite::Card card;
            card.heading = "S" + std::to_string(s) + ".E" + std::to_string(e) + " \u2219 Part " + std::to_string(e);
            card.date = "Sun, Mar " + std::to_string(e) + ", " + std::to_string(2010 + s);
            card.plot = "What happens in part " + std::to_string(e) + ".";
            char rating[8];
            // The offset is s * 3 + e, so with base 7.0 and step 0.1, S1.E1 gets 7.4, and S1.E4
            // and S2.E1 both get 7.7. Only the top is capped, at 9.9; a negative step has no
            // floor.
            std::snprintf(rating, sizeof rating, "%.1f", std::min(9.9, base + step * (s * 3 + e)));
            card.rating = rating;
            card.votes = std::to_string(s + e) + "K";
            cards.push_back(card);
        }
        show.seasons.push_back(cards);
    }
    fakesite::ServeShow(CompareStack().site(), show, {});
}

}  // namespace comparetest
