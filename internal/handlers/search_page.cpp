// The search page: see search.hpp. The view "search" gets Title, Query (the cleaned text, for the
// input), Hint (why nothing was searched), Unavailable (neither back end answered), Busy (too
// many searches were running), Origin
// ("datasets" or "suggestions") and Results, each with ttid, title, years and votes as shown.
#include <nlohmann/json.hpp>

#include "internal/handlers/handlers.hpp"
#include "internal/handlers/render.hpp"
#include "internal/handlers/search.hpp"
#include "internal/showview/view.hpp"
#include "platform/log/log.hpp"

namespace showdial::handlers {
namespace {

// Votes with thousands separators: "2,300,000 votes"; nothing when unknown.
std::string Votes(const std::optional<std::int64_t>& votes) {
    // An unknown count gives an empty string, while a stored 0 gives "0 votes".
    if (!votes) return {};
    std::string digits = std::to_string(*votes);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, itself included, are a multiple of
        // three. For 2300000 that is at i = 1 (6 left) and i = 4 (3 left): "2,300,000". The i > 0
        // test stops a leading comma on lengths such as 6.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out + (*votes == 1 ? " vote" : " votes");
}

// Words falls to the default and gets no hint. TitleId does too, but GetSearch has redirected
// before it asks.
std::string Hint(search::QueryKind kind) {
    switch (kind) {
        case search::QueryKind::Empty:
            return "Type a show's name, an IMDb id such as tt0903747, or paste its IMDb address.";
        case search::QueryKind::TooShort:
            return "Type at least 2 characters of the show's name.";
        case search::QueryKind::TooLong:
            return "That is more than 100 characters: try a shorter part of the name.";
        default:
            return {};
    }
}

}  // namespace

platform::Status Search::GetSearch(platform::http::Context& c) const {
    const search::Query q = search::ParseQuery(c.Query("q"));
    // Must come before any search or rendering: an id has its own page, and 303 makes the browser
    // fetch it with GET.
    if (q.kind == search::QueryKind::TitleId) {
        c.Set("Location", "/tvshow?ttid=" + q.ttid);
        return c.SendStatus(303);
    }
    // Each key gets a default here, so the view finds the same set on every path and the branches
    // below only overwrite. The title takes the shortened LoggedQuery text, while Query keeps the
    // whole cleaned text for the input.
    nlohmann::json data{{"Title", q.text.empty() ? std::string("Search · Showdial")
                                                 : "“" + std::string(search::LoggedQuery(q.text)) + "” · Showdial"},
                        {"Query", q.text},
                        {"Hint", Hint(q.kind)},
                        {"Unavailable", false},
                        {"Busy", false},
                        {"Origin", ""},
                        {"Results", nlohmann::json::array()}};
    if (q.kind == search::QueryKind::Words) {
        auto hits = searcher->Find(q);
        if (!hits) {
            repeats->Error("search failed", hits.error(), {{"q", search::LoggedQuery(q.text)}});
            data["Unavailable"] = true;
            // The status is set but the page is still rendered below, so the reader keeps the
            // input and sees why there are no results.
            c.Status(503);
        } else if (hits->refused) {
            // Nothing is logged on this path: a refusal is the expected answer to load, not a
            // failure of the searcher.
            data["Busy"] = true;
            c.Set("Retry-After", kSearchRetryAfter);
            c.Status(503);
        } else {
            data["Origin"] = hits->origin == search::Origin::Datasets ? "datasets" : "suggestions";
            for (const search::Series& s : hits->series) {
                data["Results"].push_back(
                    {{"ttid", s.ttid}, {"title", s.title}, {"years", showview::FormatYears(s.startYear, s.endYear)}, {"votes", Votes(s.votes)}});
            }
        }
    }
    auto html = Render(views.get(), "search", data, kLayout);
    // A failed render is handed to the caller as an error, before any body has been sent.
    if (!html) return std::unexpected(html.error());
    c.Set("Content-Type", "text/html; charset=utf-8");
    return c.Send(std::move(*html));
}

}  // namespace showdial::handlers
