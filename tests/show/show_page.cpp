/*
 * Puts made-up shows on a fake site, sends requests to the server under test and turns the
 * returned HTML into values that tests can compare. A test usually calls Serve with seasons built
 * by Card, then Request, then ParseShowPage on the body. Text is HTML-escaped on its way into the
 * fake site and read back through the HTML parser, so tests write plain text at both ends. All of
 * them share the single stack held by ShowStack, which starts with the first Serve or Request.
 */
#include "tests/show/show_page.hpp"

#include <memory>

#include "platform/html/document.hpp"
#include "platform/http/codec.hpp"

namespace showtest {

showdial::testing::Stack& ShowStack() {
    // Initialised once, on the first call, and destroyed when the process exits, so the tests
    // share one database and one server.
    static const std::unique_ptr<showdial::testing::Stack> stack =
        showdial::testing::StartOrAbort({.settings = {{"EPISODE_SOURCES", "pages"}}});
    return *stack;
}

HttpResponse Request(const std::string& method, const std::string& target, const std::string& headers) {
    // Called for its effect: the server has to be running before the fetch.
    ShowStack();
    return showdial::testing::MustFetch(method, target, headers);
}

std::optional<ShowPage> ParseShowPage(const std::string& html) {
    auto doc = platform::html::Document::Parse(html);
    if (!doc) {
        ADD_FAILURE() << doc.error().message;
        return std::nullopt;
    }
    ShowPage page;
    auto one = [&](const char* selector) -> std::optional<platform::html::Element> {
        auto found = doc->Select(selector);
        // Two matches are as wrong as none, because the value read would then depend on which one
        // came first.
        if (found.size() != 1) {
            ADD_FAILURE() << selector << " matches " << found.size() << " elements";
            return std::nullopt;
        }
        return found.front();
    };
    auto attr = [](const platform::html::Element& e, const char* name) {
        auto v = e.Attr(name);
        if (!v) ADD_FAILURE() << "missing attribute " << name;
        return std::string(v.value_or(""));
    };
    auto title = one("head > title");
    auto episodes = one("#episodes");
    auto stats = one("#show-stats");
    // All three lookups have run by now, so a broken page reports each missing element and not
    // just the first.
    if (!title || !episodes || !stats) return std::nullopt;
    // The document's title names the show and then the site; `title` is the show's name alone,
    // and a title without the suffix is no show page.
    static constexpr std::string_view kSuffix = " — episode ratings · Showdial";
    page.title = title->Text();
    if (!page.title.ends_with(kSuffix)) return std::nullopt;
    page.title.resize(page.title.size() - kSuffix.size());
    page.episodes = attr(*episodes, "data-episodes");
    page.avg = attr(*stats, "data-avg-rating");
    page.median = attr(*stats, "data-median-rating");
    page.votes = attr(*stats, "data-total-votes");
    page.heatmapCells = doc->Select("#heatmap td.cell").size();
    page.chartPoints = doc->Select("#ratings-chart circle.pt").size();
    // Selects by attribute, so each element in the block that carries a season number becomes one
    // entry in the map.
    for (const auto& e : doc->Select("#season-stats [data-season]")) {
        page.seasons[attr(e, "data-season")] = {attr(e, "data-avg-rating"), attr(e, "data-median-rating")};
    }
    return page;
}

fakesite::Card Card(int season, int episode, const std::string& name, const std::string& date,
                    const std::string& rating, const std::string& votes, const std::string& plot) {
    fakesite::Card card;
    card.heading = "S" + std::to_string(season) + ".E" + std::to_string(episode) + " \u2219 " + platform::http::EscapeHTML(name);
    card.date = date;
    // An empty plot gets a sentence made from the name, so "Grilled" becomes "What happens in
    // Grilled." and the expected tables can rely on it.
    card.plot = platform::http::EscapeHTML(plot.empty() ? "What happens in " + name + "." : plot);
    card.rating = rating;
    card.votes = votes;
    return card;
}

void Serve(const std::string& ttid, const std::string& title, const std::vector<std::vector<fakesite::Card>>& seasons,
           std::chrono::milliseconds delay) {
    fakesite::Show show;
    show.ttid = ttid;
    show.title = platform::http::EscapeHTML(title);
    show.seasons = seasons;
    fakesite::Page base;
    base.delay = delay;
    fakesite::ServeShow(ShowStack().site(), show, base);
}

}  // namespace showtest
